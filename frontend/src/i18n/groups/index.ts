// Every translation group, by name. Each module exports both languages of its group.
import type { Group } from './group';
import startup from './startup';
import common from './common';

export const groups: Record<string, Group> = {
  startup,
  common,
};
