// Small line icons drawn inline (the page carries no icon font).
import { h, type VNode } from 'vue';

function icon(paths: string[]): () => VNode {
  return () =>
    h(
      'svg',
      {
        viewBox: '0 0 24 24',
        width: '1em',
        height: '1em',
        fill: 'none',
        stroke: 'currentColor',
        'stroke-width': 1.8,
        'stroke-linecap': 'round',
        'stroke-linejoin': 'round',
        'aria-hidden': 'true',
      },
      paths.map((d) => h('path', { d })),
    );
}

export const FolderIcon = icon(['M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z']);
export const MapIcon = icon([
  'M12 12m-2.5 0a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0 -5 0',
  'M14.5 12H19',
  'M5 6l5 4.5',
  'M5 18l5-4.5',
  'M19 12m-1.5 0a1.5 1.5 0 1 0 3 0a1.5 1.5 0 1 0 -3 0',
]);
export const NewMapIcon = icon(['M6 3h8l4 4v14H6z', 'M12 10v7', 'M8.5 13.5h7']);
export const NewFolderIcon = icon([
  'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z',
  'M12 10v6',
  'M9 13h6',
]);
export const MoreIcon = icon(['M5 12h.01', 'M12 12h.01', 'M19 12h.01']);
export const TrashIcon = icon(['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13']);
export const ExamplesIcon = icon(['M4 5h7v14H4z', 'M13 5h7v6h-7z', 'M13 13h7v6h-7z']);
export const SpaceIcon = icon(['M4 6h16v12H4z', 'M4 10h16']);
export const ChevronIcon = icon(['M7 10l5 5 5-5']);
