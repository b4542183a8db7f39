// Every translation group, by name: each module in this folder (but this one and the
// type) exports both languages of the group named like the file.
import type { Group } from './group';

const modules = import.meta.glob<{ default: Group }>(['./*.ts', '!./index.ts', '!./group.ts'], { eager: true });

export const groups: Record<string, Group> = Object.fromEntries(
  Object.entries(modules).map(([file, mod]) => [file.replace(/^\.\/(.*)\.ts$/, '$1'), mod.default]),
);
