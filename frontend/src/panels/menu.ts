// Entries of the panels' drop-down menus (naive-ui), each with the test id of its element.
import type { DropdownOption } from 'naive-ui';
import { testAttrs } from './attrs';

export function menuItem(key: string, label: string, testid: string, extra: Partial<DropdownOption> = {}): DropdownOption {
  return { key, label, props: testAttrs(testid), ...extra };
}

export function menuDivider(key = 'divider'): DropdownOption {
  return { type: 'divider', key };
}
