// Edit commands from the keyboard and from the desktop's Edit menu: in a text field they act
// on the field, on the canvas they go to the editor. Ctrl/Cmd+P or F opens search.
import { backend } from '@/backend';
import type { TextClipboard as Clipboard } from '@/editor/clipboard';
import type { EditCommand, EditorSurface } from '@/editor/types';

export type ShortcutAction = EditCommand | 'search';

export function shortcutOf(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'isComposing'>): ShortcutAction | null {
  if (e.altKey || e.isComposing) return null;
  if (!(e.ctrlKey || e.metaKey)) return null;
  switch (e.key.toLowerCase()) {
    case 'z':
      return e.shiftKey ? 'redo' : 'undo';
    case 'y':
      return 'redo';
    case 'a':
      return 'selectAll';
    case 'c':
      return 'copy';
    case 'x':
      return 'cut';
    case 'v':
      return 'paste';
    case 'p':
    case 'f':
      return 'search';
    default:
      return null;
  }
}

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number', '']);

export function isTextField(el: Element | null): el is HTMLElement {
  if (!el || !(el instanceof HTMLElement)) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(el.type.toLowerCase());
  if (el instanceof HTMLSelectElement) return true;
  return el.isContentEditable;
}

export function dialogOpen(doc: Document = document): boolean {
  return !!doc.querySelector('.n-modal-container .n-modal, .n-modal-container .n-dialog, [role="dialog"][aria-modal="true"]');
}

function selectedText(field: HTMLElement): string {
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) {
    const { selectionStart: a, selectionEnd: b, value } = field;
    return a === null || b === null ? '' : value.slice(a, b);
  }
  return field.ownerDocument.getSelection()?.toString() ?? '';
}

function insertText(field: HTMLElement, text: string): void {
  const doc = field.ownerDocument;
  // execCommand keeps the field's own undo history and fires its input event.
  if (typeof doc.execCommand === 'function' && doc.execCommand('insertText', false, text)) return;
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) {
    const a = field.selectionStart ?? field.value.length;
    const b = field.selectionEnd ?? a;
    field.setRangeText(text, a, b, 'end');
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
}

// Runs a command on a text field, as the Edit menu asks for it.
export async function runOnField(cmd: EditCommand, field: HTMLElement, clipboard: Clipboard, clipboardFailed: (what: 'read' | 'write') => void): Promise<void> {
  const doc = field.ownerDocument;
  switch (cmd) {
    case 'undo':
    case 'redo':
      doc.execCommand?.(cmd);
      return;
    case 'selectAll':
      if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) field.select();
      else doc.execCommand?.('selectAll');
      return;
    case 'copy':
    case 'cut': {
      const text = selectedText(field);
      try {
        await clipboard.write(text);
      } catch {
        clipboardFailed('write');
        return;
      }
      if (cmd === 'cut' && text) insertText(field, '');
      return;
    }
    case 'paste': {
      let text: string;
      try {
        text = await clipboard.read();
      } catch {
        clipboardFailed('read');
        return;
      }
      if (text) insertText(field, text);
      return;
    }
  }
}

export interface EditDeps {
  surface(): EditorSurface | null;
  canvasRoot(): Element | null;
  openSearch(): void;
  clipboard: Clipboard;
  clipboardFailed(what: 'read' | 'write'): void;
  subscribe?: (handler: (action: unknown) => void) => () => void;
}

type Target = { kind: 'field'; field: HTMLElement } | { kind: 'canvas'; surface: EditorSurface } | null;

function targetOf(deps: EditDeps, doc: Document): Target {
  const el = doc.activeElement;
  if (isTextField(el)) return { kind: 'field', field: el };
  const surface = deps.surface();
  if (!surface || dialogOpen(doc)) return null;
  const root = deps.canvasRoot();
  if (el === null || el === doc.body || (root && root.contains(el))) return { kind: 'canvas', surface };
  return null;
}

function carriesData(data: DataTransfer | null | undefined): boolean {
  if (!data) return false;
  return (data.files?.length ?? 0) > 0 || (data.types?.length ?? 0) > 0;
}

const COMMANDS: readonly string[] = ['undo', 'redo', 'cut', 'copy', 'paste', 'selectAll'];

export function installEditCommands(deps: EditDeps, doc: Document = document): () => void {
  const win = doc.defaultView ?? window;
  const onKey = (e: KeyboardEvent) => {
    const action = shortcutOf(e);
    if (!action) return;
    if (action === 'search') {
      if (isTextField(doc.activeElement)) return;
      e.preventDefault();
      deps.openSearch();
      return;
    }
    const target = targetOf(deps, doc);
    // Text fields keep the browser's own handling, which uses the system clipboard.
    if (!target || target.kind === 'field') return;
    // Kept from the canvas library's own key handling so nothing runs twice.
    e.stopPropagation();
    // Paste goes on to the browser's paste event (below), which alone carries pasted
    // files and pictures to the editor.
    if (action === 'paste') return;
    e.preventDefault();
    target.surface.exec(action);
  };
  const onClip = (cmd: EditCommand) => (e: ClipboardEvent) => {
    const target = targetOf(deps, doc);
    if (!target || target.kind !== 'canvas') return;
    // A paste that carries its data (files, pictures or text) is the editor's business:
    // it reads them from the event itself.
    if (cmd === 'paste' && carriesData(e.clipboardData)) return;
    e.preventDefault();
    target.surface.exec(cmd);
  };
  const onCopy = onClip('copy');
  const onCut = onClip('cut');
  const onPaste = onClip('paste');
  win.addEventListener('keydown', onKey, true);
  doc.addEventListener('copy', onCopy);
  doc.addEventListener('cut', onCut);
  doc.addEventListener('paste', onPaste);
  const unsubscribe = (deps.subscribe ?? ((h) => backend.on('desktop:edit', h)))((action) => {
    if (typeof action !== 'string' || !COMMANDS.includes(action)) return;
    const cmd = action as EditCommand;
    const target = targetOf(deps, doc);
    if (!target) return;
    if (target.kind === 'field') void runOnField(cmd, target.field, deps.clipboard, deps.clipboardFailed);
    else target.surface.exec(cmd);
  });
  return () => {
    win.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('copy', onCopy);
    doc.removeEventListener('cut', onCut);
    doc.removeEventListener('paste', onPaste);
    unsubscribe();
  };
}
