// The per-node style controls of the style panel: which node field each sets and the
// value shown when the node has none of its own.

export type StyleControl = 'fill' | 'text' | 'line' | 'shape' | 'lineStyle';

export const STYLE_FIELDS: Record<StyleControl, { prop: string; fallback: string }> = {
  fill: { prop: 'fillColor', fallback: '#ffffff' },
  text: { prop: 'color', fallback: '#334155' },
  line: { prop: 'lineColor', fallback: '#64748b' },
  shape: { prop: 'shape', fallback: 'roundedRectangle' },
  lineStyle: { prop: 'lineDasharray', fallback: 'none' },
};

// The canvas library's layouts the panel offers (the map's `layout`).
export const LAYOUTS = [
  'logicalStructure',
  'logicalStructureLeft',
  'mindMap',
  'organizationStructure',
  'catalogOrganization',
  'timeline',
  'verticalTimeline',
  'fishbone',
] as const;

export const SHAPES = ['roundedRectangle', 'rectangle', 'ellipse', 'diamond'] as const;

// Solid lines are stored as the dash pattern "none", dashed ones as "6,4".
export const LINE_STYLES = { solid: 'none', dashed: '6,4' } as const;

export function styleValue(get: (prop: string) => unknown, control: StyleControl): string {
  const v = get(STYLE_FIELDS[control].prop);
  return typeof v === 'string' && v !== '' ? v : STYLE_FIELDS[control].fallback;
}

export function lineStyleOf(dash: string): keyof typeof LINE_STYLES {
  return dash === 'none' || dash === '' ? 'solid' : 'dashed';
}

// The vault settings with `id` as the default skin for maps that name none.
export function withDefaultSkin<T extends Record<string, unknown>>(settings: T, id: string): T {
  return { ...settings, theme: { template: id, config: {} } };
}
