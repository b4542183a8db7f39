// A skin's render.json merged over the engine defaults.

export interface RenderSettings {
  engine: 'rough' | 'filter' | 'none';
  rough: {
    roughness: number;
    bowing: number;
    strokeWidth: number;
    fillStyle: 'solid' | 'hachure' | 'zigzag';
    hachureGap: number;
    hachureAngle: number;
    fillWeight: number;
    doubleStroke: boolean;
    seedSalt: number;
    lines: boolean;
    maxNodes: number;
  };
  filters: {
    glow?: { blur: number; opacity: number };
    grain?: { opacity: number };
    wobble?: { scale: number };
  };
}

export const ROUGH_DEFAULTS: RenderSettings['rough'] = {
  roughness: 1.2,
  bowing: 1.6,
  strokeWidth: 2,
  fillStyle: 'solid',
  hachureGap: 5.2,
  hachureAngle: -41,
  fillWeight: 1.5,
  doubleStroke: true,
  seedSalt: 0,
  lines: true,
  maxNodes: 600,
};

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function num(v: unknown, d: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : d;
}

export function renderSettings(render: Record<string, unknown> | null): RenderSettings {
  const r = isObject(render) ? render : {};
  const engine = r.engine === 'rough' || r.engine === 'filter' ? r.engine : 'none';
  const ro = isObject(r.rough) ? r.rough : {};
  const d = ROUGH_DEFAULTS;
  const rough: RenderSettings['rough'] = {
    roughness: num(ro.roughness, d.roughness),
    bowing: num(ro.bowing, d.bowing),
    strokeWidth: num(ro.strokeWidth, d.strokeWidth),
    fillStyle: ro.fillStyle === 'hachure' || ro.fillStyle === 'zigzag' || ro.fillStyle === 'solid' ? ro.fillStyle : d.fillStyle,
    hachureGap: num(ro.hachureGap, d.hachureGap),
    hachureAngle: num(ro.hachureAngle, d.hachureAngle),
    fillWeight: num(ro.fillWeight, d.fillWeight),
    doubleStroke: typeof ro.doubleStroke === 'boolean' ? ro.doubleStroke : d.doubleStroke,
    seedSalt: num(ro.seedSalt, d.seedSalt),
    lines: typeof ro.lines === 'boolean' ? ro.lines : d.lines,
    maxNodes: num(ro.maxNodes, d.maxNodes),
  };
  const f = isObject(r.filters) ? r.filters : {};
  const filters: RenderSettings['filters'] = {};
  if (isObject(f.glow)) filters.glow = { blur: num(f.glow.blur, 6), opacity: num(f.glow.opacity, 0.8) };
  if (isObject(f.grain)) filters.grain = { opacity: num(f.grain.opacity, 0.35) };
  if (isObject(f.wobble)) filters.wobble = { scale: num(f.wobble.scale, 2) };
  return { engine, rough, filters };
}
