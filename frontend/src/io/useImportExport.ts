// The actions behind the import and export dialog (also usable from elsewhere, such as
// the start screen's "Import a file"): each shows its own result message.
import { ref } from 'vue';
import { backend, BackendError, codedError } from '@/backend';
import type { TreeNode } from '@/backend/records';
import type { EditorSurface } from '@/editor/types';
import { sanitizeRichText } from '@/editor/sanitize';
import { t } from '@/i18n';
import { useShell, type ShellApi } from '@/shell/api';
import { exportMap, type ExportFormat } from './exportMap';
import { importFile } from './importMap';
import { paperFor, type PaperSize } from './pdfPages';
import { parseMarkdown, parseXMind } from './library';
import { exportPack, importPack } from './sharePack';

export const IMPORT_ACCEPT = '.xmind,.md,.json,.tavi';
export const PACK_ACCEPT = '.tavipack';

// The error's text for a message: this tool's own codes in the interface language,
// everything else as the shell shows errors.
export function ioErrorText(e: unknown, shell: Pick<ShellApi, 'errorText'>): string {
  if (e instanceof BackendError && e.code) {
    const key = `importing.${e.code}`;
    const text = t(key);
    if (text !== key) return text;
  }
  return shell.errorText(e);
}

// Opens the browser's file picker; resolves with the chosen file, or null when the user
// closed it without choosing (browsers that report the cancel) or never answers.
export function pickFile(accept: string): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.style.display = 'none';
    input.setAttribute('data-testid', 'io-file-input');
    const done = (file: File | null) => {
      input.remove();
      resolve(file);
    };
    input.addEventListener('change', () => done(input.files?.[0] ?? null), { once: true });
    input.addEventListener('cancel', () => done(null), { once: true });
    document.body.appendChild(input);
    input.click();
  });
}

let downloadWatch = false;

// The desktop window reports a download it could not save (the page cannot see that
// itself); listened to from the first export on, for the page's life.
function watchDownloads(shell: ShellApi): void {
  if (downloadWatch) return;
  downloadWatch = true;
  backend.on('desktop:download-failed', (_name, error) => {
    shell.notify.error(t('export.downloadFailed', { error: String(error ?? '') }));
  });
}

// The paper of PDF exports: the size usual in the browser's region until the user picks
// the other one, then that choice for the rest of the session.
const pdfPaper = ref<PaperSize>(paperFor(navigator.language));

export function useImportExport(getSurface: () => EditorSurface | null) {
  const shell = useShell();
  const busy = ref(false);

  async function exclusive(action: () => Promise<void>): Promise<void> {
    if (busy.value) return;
    busy.value = true;
    try {
      await action();
    } finally {
      busy.value = false;
    }
  }

  // Import as a new map: the file is read, converted and its pictures stored inside the
  // transition gate; the new map is opened after the gate is free again.
  async function importNewMap(file?: File | null): Promise<string | null> {
    if (!shell.vaultRoot.value) {
      shell.notify.warning(t('importing.openSpaceFirst'));
      return null;
    }
    const chosen = file ?? (await pickFile(IMPORT_ACCEPT));
    if (!chosen) return null;
    let created = '';
    let tree: TreeNode | null | undefined;
    const ok = await shell.transition('import', async () => {
      try {
        const res = await importFile(chosen, shell.tree.value, {
          saveAsset: (name, dataURL) => backend.call('SaveAsset', name, dataURL),
          importMap: (path, content) => backend.call('ImportMap', path, content),
          sanitize: sanitizeRichText,
          parseXMind,
          parseMarkdown,
          newUID: () => crypto.randomUUID(),
        });
        created = res.path;
        tree = res.tree;
      } catch (e) {
        // The shell shows "Import failed: {error}" with the error's message; give it the
        // translated text of this tool's own codes.
        if (e instanceof BackendError && e.code) throw codedError(e.code, ioErrorText(e, shell));
        throw e;
      }
      shell.setTree(tree, 'importing.treeRefreshFailed');
    });
    if (!ok || !created) return null;
    shell.notify.success(t('importing.importedAs', { path: created }));
    await shell.openMap(created);
    return created;
  }

  async function exportCurrent(format: ExportFormat): Promise<void> {
    const path = shell.active.value;
    const surface = getSurface();
    if (!path || !surface) {
      shell.notify.warning(t('export.openMapFirst'));
      return;
    }
    watchDownloads(shell);
    await exclusive(async () => {
      try {
        await exportMap(surface, path, format, t('export.defaultName'), { paper: pdfPaper.value });
        shell.notify.success(t('export.exported'));
      } catch (e) {
        shell.notify.error(t('export.failed', { error: ioErrorText(e, shell) }));
      }
    });
  }

  async function exportSharePackage(): Promise<void> {
    const path = shell.active.value;
    if (!path) {
      shell.notify.warning(t('export.openMapFirst'));
      return;
    }
    const native = shell.capabilities.value.localFileDialogs;
    if (!native) watchDownloads(shell);
    await exclusive(async () => {
      try {
        if (await exportPack((name, ...args) => backend.call(name, ...args), path, native)) {
          shell.notify.success(t('export.packExported'));
        }
      } catch (e) {
        shell.notify.error(t('export.failed', { error: ioErrorText(e, shell) }));
      }
    });
  }

  async function openSharePackage(file?: File | null): Promise<string | null> {
    if (!shell.vaultRoot.value) {
      shell.notify.warning(t('importing.openSpaceFirst'));
      return null;
    }
    const native = shell.capabilities.value.localFileDialogs;
    let chosen: File | null = null;
    if (!native) {
      chosen = file ?? (await pickFile(PACK_ACCEPT));
      if (!chosen) return null;
    }
    let created = '';
    await exclusive(async () => {
      try {
        created = await importPack((name, ...args) => backend.call(name, ...args), native, chosen ?? undefined);
      } catch (e) {
        shell.notify.error(t('importing.failed', { error: ioErrorText(e, shell) }));
      }
    });
    if (!created) return null;
    shell.notify.success(t('export.packImported', { path: created }));
    await shell.reloadTree();
    await shell.openMap(created);
    return created;
  }

  return { busy, paper: pdfPaper, importNewMap, exportCurrent, exportSharePackage, openSharePackage };
}
