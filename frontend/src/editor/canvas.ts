// The contract of a map canvas component (the read-only view now, the mind-map editor
// later). The shell renders it keyed by path:
//   <component :is="canvas" :path="p" :content="text" :view="view"
//              @ready="(s: EditorSurface) => ..." @failed="(e: Error) => ..." />
// `content` is the file's text as read; the canvas loads it once on mount and reports
// `ready` with its surface, or `failed` when the content is not editable map data.
import type { EditorSurface, ViewTransform } from './types';

export interface CanvasProps {
  path: string;
  content: string;
  view?: ViewTransform | null;
  // The vault settings (default layout and theme, node cache, shortcuts); the editor reads
  // them with GetSettings when the shell does not pass them.
  settings?: Record<string, unknown> | null;
}

export interface CanvasEmits {
  (e: 'ready', surface: EditorSurface): void;
  (e: 'failed', error: Error): void;
}
