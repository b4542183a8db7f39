// What the style panel needs of the editor's skin registry: the skins to offer and a way
// to apply one to the open map.
import { backend } from '@/backend';
import type { EditorSurface } from '@/editor/types';
import { BUILTIN_SKINS, listSkins, type SkinEntry } from '@/editor/skins/registry';
import { t } from '@/i18n';

export interface SkinChoice {
  id: string;
  name: string;
  dark: boolean;
}

export interface SkinRegistry {
  // The skins known to the page; `error` is set when the user's installed skins could not
  // be listed (the built-in ones are still returned).
  list(): Promise<{ skins: SkinChoice[]; error: unknown }>;
  // Applies the skin to the open map (its theme.template changes and is saved with it).
  apply(surface: EditorSurface, id: string): Promise<void>;
}

// The names of the two themes the canvas always has, in the interface language.
const THEME_NAMES: Record<string, string> = { default: 'stylePanel.skinDefault', tavikSlate: 'stylePanel.skinSlate' };

// The page's own skins are named in the interface language; installed ones by their
// package.
function skinName(e: SkinEntry): string {
  if (THEME_NAMES[e.id]) return t(THEME_NAMES[e.id]);
  if (e.builtin && (BUILTIN_SKINS as readonly string[]).includes(e.id)) return t(`style.${e.id}`);
  return e.name;
}

export const editorRegistry: SkinRegistry = {
  async list() {
    // The registry leaves out installed skins it cannot list; asking for the listing
    // here as well tells the panel why, so it can say only built-in skins are shown.
    const [entries, error] = await Promise.all([
      listSkins(true),
      backend.call('ListUserSkins').then(
        () => null,
        (e: unknown) => e,
      ),
    ]);
    const skins = entries.map((e) => ({
      id: e.id,
      name: skinName(e),
      dark: e.pkg?.manifest.dark === true,
    }));
    return { skins, error };
  },
  async apply(surface, id) {
    if (!surface.setSkin) throw new Error('the canvas cannot change its skin');
    await surface.setSkin(id);
  },
};

// The skin the open map shows, or '' when the canvas cannot tell.
export function currentSkin(surface: EditorSurface | null): string {
  const inst = surface?.instance?.() as { getTheme?: () => unknown } | undefined;
  return inst && typeof inst.getTheme === 'function' ? String(inst.getTheme() ?? '') : '';
}
