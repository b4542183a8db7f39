// The vault part of the map settings dialog: the form read from GetSettings and the
// record SaveSettings gets back, which keeps the stored language and panel width.
import { resolveShortcuts, DEFAULT_SHORTCUTS, SHORTCUT_ACTIONS, type ShortcutAction } from '@/editor/shortcuts';
import type { AppSettings } from '@/shell/settings';

export const LAYOUTS = ['logicalStructure', 'mindMap', 'organizationStructure'] as const;

export interface MapSettingsForm {
  version: number;
  theme: { template: string; config: Record<string, unknown> };
  layout: string;
  shortcuts: Record<ShortcutAction, string>;
  maxNodeCacheCount: number;
  // Not shown; written back as loaded.
  locale: string;
  panelWidth: number;
}

export function formFromSettings(s: Partial<AppSettings> | null | undefined): MapSettingsForm {
  const stored = (s?.shortcuts ?? {}) as Record<string, unknown>;
  const shortcuts = { ...DEFAULT_SHORTCUTS };
  for (const a of SHORTCUT_ACTIONS) {
    if (typeof stored[a] === 'string' && stored[a] !== '') shortcuts[a] = stored[a] as string;
  }
  const theme = s?.theme && typeof s.theme === 'object' ? s.theme : { template: 'default', config: {} };
  return {
    version: typeof s?.version === 'number' && s.version ? s.version : 1,
    theme: { template: theme.template || 'default', config: theme.config ?? {} },
    layout: typeof s?.layout === 'string' && s.layout ? s.layout : 'logicalStructure',
    shortcuts,
    maxNodeCacheCount: typeof s?.maxNodeCacheCount === 'number' && s.maxNodeCacheCount ? s.maxNodeCacheCount : 1000,
    locale: typeof s?.locale === 'string' ? s.locale : '',
    panelWidth: typeof s?.panelWidth === 'number' ? s.panelWidth : 0,
  };
}

// The record to save, or the first refusal of the shortcut rules.
export function settingsFromForm(f: MapSettingsForm): { settings: AppSettings } | { error: string } {
  const resolved = resolveShortcuts(f.shortcuts);
  if (resolved.errors.length) return { error: resolved.errors[0] };
  const shortcuts: Record<string, string> = {};
  for (const a of SHORTCUT_ACTIONS) shortcuts[a] = resolved.keys[a]!;
  return {
    settings: {
      version: f.version,
      theme: f.theme,
      layout: f.layout,
      locale: f.locale,
      panelWidth: f.panelWidth,
      shortcuts,
      maxNodeCacheCount: f.maxNodeCacheCount,
    },
  };
}
