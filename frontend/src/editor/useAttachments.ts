// Attachments of the open map: pictures, audio and video saved into the vault (from the
// file picker, a drop or a paste) or linked by web address, and drawn in their node.
import { ref, shallowRef, type Ref } from 'vue';
import { backend, codedError } from '@/backend';
import type { Capabilities } from '@/backend/records';
import { t } from '@/i18n';
import { errorText } from '@/shell/errors';
import { linkAttachment, servedFromStored } from './assets';
import type { Canvas, CanvasNode } from './library';
import { mediaField } from './media';

// What SaveAsset and PickAsset answer (an empty path: the dialog was cancelled).
interface Saved {
  path: string;
  kind: string;
  name: string;
}

const MIME_EXT: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/bmp': 'bmp',
  'audio/mpeg': 'mp3',
  'audio/wav': 'wav',
  'audio/x-wav': 'wav',
  'audio/ogg': 'ogg',
  'audio/mp4': 'm4a',
  'audio/flac': 'flac',
  'video/mp4': 'mp4',
  'video/webm': 'webm',
  'video/quicktime': 'mov',
  'video/x-matroska': 'mkv',
};

export function fileName(f: File): string {
  const name = f.name || 'file';
  if (/\.[A-Za-z0-9]+$/.test(name)) return name;
  const ext = MIME_EXT[f.type];
  return ext ? `${name}.${ext}` : name;
}

function readDataURL(f: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(codedError('READ_FAILED', r.error?.message ?? 'read failed'));
    r.readAsDataURL(f);
  });
}

function imageSize(url: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve({ width: img.naturalWidth || 1, height: img.naturalHeight || 1 });
    img.onerror = () => reject(codedError('IMAGE_LOAD_FAILED', 'image could not be loaded'));
    img.src = url;
  });
}

export function nodeHasMedia(node: CanvasNode): boolean {
  return !!mediaField(node?.getData?.('media'));
}

export function nodeHasImage(node: CanvasNode): boolean {
  const img = node?.getData?.('image');
  return typeof img === 'string' && img !== '';
}

export interface AttachmentDeps {
  canvas(): Canvas | null;
  // True while the map takes no edits.
  blocked(): boolean;
  activeNodes(): CanvasNode[];
  capabilities(): Capabilities | undefined;
  closeMenu(): void;
  notify: { warning(text: string): void; error(text: string): void };
}

export interface LinkDialog {
  node: CanvasNode;
  value: string;
  error: string;
}

export function useAttachments(deps: AttachmentDeps) {
  const filePicker: Ref<HTMLInputElement | null> = ref(null);
  const linkDialog = shallowRef<LinkDialog | null>(null);

  function targetNode(): CanvasNode | null {
    const list = deps.activeNodes();
    if (list.length === 0) {
      deps.notify.warning(t('media.selectNode'));
      return null;
    }
    return list[0];
  }

  async function setImage(node: CanvasNode, url: string, title: string) {
    const size = await imageSize(url);
    const width = Math.min(320, size.width);
    const height = Math.round((size.height * width) / size.width);
    if (deps.blocked()) return;
    deps.canvas()!.execCommand('SET_NODE_IMAGE', node, { url, title, width, height });
  }

  function removeImage(node: CanvasNode) {
    if (deps.blocked()) return;
    deps.canvas()!.execCommand('SET_NODE_IMAGE', node, { url: null });
  }

  function setMedia(node: CanvasNode, media: { type: 'audio' | 'video'; path: string; name: string } | null) {
    if (deps.blocked()) return;
    deps.canvas()!.renderer.setNodeDataRender(node, { media });
  }

  async function insertSaved(node: CanvasNode, saved: Saved) {
    if (!saved || !saved.path) return; // a cancelled dialog
    if (saved.kind === 'image') await setImage(node, servedFromStored(saved.path), saved.name);
    else if (saved.kind === 'audio' || saved.kind === 'video') setMedia(node, { type: saved.kind, path: saved.path, name: saved.name });
  }

  async function insertFiles(files: File[], node?: CanvasNode | null) {
    if (deps.blocked() || files.length === 0) return;
    const target = node ?? targetNode();
    if (!target) return;
    const c = deps.canvas();
    for (const f of files) {
      try {
        const saved = await backend.call<Saved>('SaveAsset', fileName(f), await readDataURL(f));
        if (c !== deps.canvas()) return;
        await insertSaved(target, saved);
      } catch (e) {
        deps.notify.error(t('media.insertFailed', { error: errorText(e) }));
      }
    }
  }

  async function pick(kind: 'image' | 'audio' | 'video', node: CanvasNode) {
    deps.closeMenu();
    if (deps.capabilities()?.localFileDialogs) {
      try {
        const saved = await backend.call<Saved>('PickAsset', kind);
        await insertSaved(node, saved);
      } catch (e) {
        deps.notify.error(t('media.insertFailed', { error: errorText(e) }));
      }
      return;
    }
    const input = filePicker.value!;
    input.accept = kind === 'image' ? 'image/*' : kind === 'audio' ? 'audio/*' : 'video/*';
    input.onchange = () => {
      const files = input.files ? [...input.files] : [];
      input.value = '';
      void insertFiles(files, node);
    };
    input.click();
  }

  function openLinkDialog(node: CanvasNode) {
    deps.closeMenu();
    linkDialog.value = { node, value: '', error: '' };
  }

  async function confirmLink() {
    const dlg = linkDialog.value;
    if (!dlg) return;
    const value = dlg.value.trim();
    if (!/^https?:\/\//i.test(value)) {
      linkDialog.value = { ...dlg, error: t('media.onlyHttp') };
      return;
    }
    const att = linkAttachment(value);
    if (!att) {
      linkDialog.value = { ...dlg, error: t('media.unknownType') };
      return;
    }
    linkDialog.value = null;
    try {
      if (att.kind === 'image') await setImage(dlg.node, att.url, att.name);
      else setMedia(dlg.node, { type: att.kind, path: att.url, name: att.name });
    } catch (e) {
      deps.notify.error(t('media.insertFailed', { error: errorText(e) }));
    }
  }

  return { filePicker, linkDialog, insertFiles, pick, openLinkDialog, confirmLink, setMedia, removeImage };
}
