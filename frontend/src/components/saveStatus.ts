// The toolbar's save state of the active map.
import { computed } from 'vue';
import { locale, t } from '@/i18n';
import type { Workspace } from '@/shell/workspace';

export function useSaveStatus(ws: Workspace) {
  return computed(() => {
    const p = ws.active.value;
    if (!p) return '';
    if (ws.dirty.value[p]) return t('toolbar.saving');
    const at = ws.savedAt.value[p];
    if (!at) return t('toolbar.saved');
    const time = new Date(at).toLocaleTimeString(locale.value, { hour: '2-digit', minute: '2-digit' });
    return t('toolbar.savedAt', { time });
  });
}

export function mapTitle(path: string): string {
  const name = path.split('/').pop() ?? path;
  return name.replace(/\.tavi$/i, '');
}
