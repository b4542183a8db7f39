// The page checks every skin package again before using it, with the same rules as the
// installer, and collects every problem (a package with any problem is left out).

export interface SkinFiles {
  // The file's text, or null when it does not exist.
  text(path: string): Promise<string | null>;
  exists(path: string): Promise<boolean>;
}

export interface SkinPackage {
  manifest: Record<string, unknown>;
  theme: Record<string, unknown>;
  css: string;
  render: Record<string, unknown> | null;
}

const ID = /^[a-z0-9-]{3,40}$/;
const VERSION = /^[0-9]+\.[0-9]+\.[0-9]+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$/;
const COLOR = /^(?:#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})|(?:rgb|rgba|hsl|hsla)\([\d.,%\s/-]+\))$/i;
export const SHAPES = [
  'rectangle', 'diamond', 'parallelogram', 'roundedRectangle', 'octagonalRectangle', 'outerTriangularRectangle',
  'innerTriangularRectangle', 'ellipse', 'circle', 'blob', 'underline',
];
const ROUGH_NUMBERS = ['roughness', 'bowing', 'strokeWidth', 'hachureGap', 'hachureAngle', 'fillWeight', 'seedSalt', 'maxNodes'];
const FILTERS = ['glow', 'grain', 'wobble'];
const FILTER_PARAMS = ['blur', 'opacity', 'scale'];

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function lexicalClean(p: string): string {
  const out: string[] = [];
  const abs = p.startsWith('/');
  for (const seg of p.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') {
      if (out.length && out[out.length - 1] !== '..') out.pop();
      else if (!abs) out.push('..');
      continue;
    }
    out.push(seg);
  }
  const joined = out.join('/');
  return abs ? '/' + joined : joined || '.';
}

export function safePath(p: string): boolean {
  if (p === '' || p.includes('\\') || p.startsWith('/')) return false;
  if (lexicalClean(p) !== p || p === '.') return false;
  if (p === '..' || p.startsWith('../')) return false;
  return !p.split('/').some((s) => s.startsWith('.'));
}

export function allowedResource(v: string): boolean {
  const s = v.trim();
  if (s === 'none' || /^data:/i.test(s)) return true;
  return safePath(s);
}

export function validateCSS(css: string): string[] {
  const problems: string[] = [];
  const lower = css.toLowerCase();
  for (const token of ['@import', 'expression(', 'javascript:', 'http://', 'https://']) {
    if (lower.includes(token)) problems.push(`style.css: forbidden token ${JSON.stringify(token)}`);
  }
  for (const m of css.matchAll(/url\(\s*([^)]*?)\s*\)/gi)) {
    const inner = m[1].trim().replace(/^["']+|["']+$/g, '');
    if (!/^data:/i.test(inner) && !safePath(inner)) {
      problems.push(`style.css: url() path ${JSON.stringify(inner)} must be package-relative or data URI`);
    }
  }
  let rest = css.replace(/\/\*[\s\S]*?\*\//g, '').trim();
  while (rest) {
    const b = rest.indexOf('{');
    const c = rest.indexOf('}');
    if (b <= 0 || c < 0 || c < b || rest.slice(b + 1, c).includes('{')) {
      problems.push('style.css: rules must contain one non-nested block');
      break;
    }
    const selector = rest.slice(0, b).trim();
    if (!validSelector(selector)) problems.push(`style.css: selector ${JSON.stringify(selector)} must start with .smm- or be @font-face`);
    rest = rest.slice(c + 1).trim();
  }
  return problems;
}

function validSelector(s: string): boolean {
  if (s.toLowerCase() === '@font-face') return true;
  const parts = s.split(',');
  return parts.length > 0 && parts.every((p) => {
    const t = p.trim();
    return t.length >= 5 && t.startsWith('.smm-');
  });
}

export function validateManifest(m: unknown, folder: string | null): string[] {
  if (!isObject(m)) return ['skin.json: invalid JSON: not an object'];
  const problems: string[] = [];
  const str = (k: string) => m[k] === undefined || typeof m[k] === 'string';
  for (const k of ['id', 'name', 'version', 'author', 'description', 'license', 'minAppVersion']) {
    if (!str(k)) problems.push(`skin.json: invalid JSON: ${k} must be a string`);
  }
  if (m.dark !== undefined && typeof m.dark !== 'boolean') problems.push('skin.json: invalid JSON: dark must be a boolean');
  if (typeof m.id !== 'string' || !ID.test(m.id)) problems.push('skin.json: id must match ^[a-z0-9-]{3,40}$');
  if (folder !== null && m.id !== folder) problems.push(`skin.json: id ${JSON.stringify(m.id)} does not match its folder ${JSON.stringify(folder)}`);
  if (typeof m.version !== 'string' || !VERSION.test(m.version)) problems.push('skin.json: version must be semver-shaped');
  if (typeof m.name !== 'string' || m.name === '') problems.push('skin.json: name is required');
  if (m.fonts !== undefined && m.fonts !== null) {
    if (!Array.isArray(m.fonts)) problems.push('skin.json: invalid JSON: fonts must be a list');
    else
      m.fonts.forEach((f, i) => {
        if (!isObject(f)) {
          problems.push(`skin.json: fonts[${i}].family is required`);
          return;
        }
        if (typeof f.family !== 'string' || f.family.trim() === '') problems.push(`skin.json: fonts[${i}].family is required`);
        if (typeof f.license !== 'string' || f.license.trim() === '') problems.push(`skin.json: fonts[${i}].license is required`);
        if (typeof f.file !== 'string' || !safePath(f.file) || !f.file.toLowerCase().endsWith('.woff2')) {
          problems.push(`skin.json: fonts[${i}].file must be a package-relative .woff2 path`);
        }
      });
  }
  if (m.tags !== undefined && m.tags !== null) {
    if (!isObject(m.tags)) problems.push('skin.json: invalid JSON: tags must be an object');
    else
      for (const [k, v] of Object.entries(m.tags)) {
        if (k !== 'background' && k !== 'color') problems.push(`skin.json: tags.${k} is not a known field`);
        else if (typeof v !== 'string' || !COLOR.test(v.trim())) problems.push(`skin.json: tags.${k} must be a hex or rgb/hsl color`);
      }
  }
  return problems;
}

export function validateTheme(theme: Record<string, unknown>): string[] {
  const problems: string[] = [];
  if (theme.lineStyle !== undefined && !['curve', 'straight', 'direct'].includes(theme.lineStyle as string)) {
    problems.push('theme.json: lineStyle must be one of curve, straight, direct');
  }
  if (theme.backgroundImage !== undefined && (typeof theme.backgroundImage !== 'string' || !allowedResource(theme.backgroundImage))) {
    problems.push('theme.json: backgroundImage must be package-relative or a data URI');
  }
  for (const k of ['root', 'second', 'node', 'generalization']) {
    if (theme[k] === undefined) continue;
    if (!isObject(theme[k])) {
      problems.push(`theme.json: ${k} must be an object`);
      continue;
    }
    const shape = (theme[k] as Record<string, unknown>).shape;
    if (shape !== undefined && (typeof shape !== 'string' || !SHAPES.includes(shape))) {
      problems.push(`theme.json: ${k}.shape is not a supported shape`);
    }
  }
  return problems;
}

export function validateRender(render: Record<string, unknown>): string[] {
  const problems: string[] = [];
  if (!['rough', 'filter', 'none'].includes(render.engine as string)) problems.push('render.json: engine must be one of rough, filter, none');
  if (render.rough !== undefined) {
    if (!isObject(render.rough)) problems.push('render.json: rough must be an object');
    else {
      const r = render.rough;
      for (const k of ROUGH_NUMBERS) if (r[k] !== undefined && typeof r[k] !== 'number') problems.push(`render.json: rough.${k} must be a number`);
      for (const k of ['doubleStroke', 'lines']) if (r[k] !== undefined && typeof r[k] !== 'boolean') problems.push(`render.json: rough.${k} must be a boolean`);
      if (r.fillStyle !== undefined && !['solid', 'hachure', 'zigzag'].includes(r.fillStyle as string)) {
        problems.push('render.json: rough.fillStyle must be one of solid, hachure, zigzag');
      }
    }
  }
  if (render.filters !== undefined) {
    if (!isObject(render.filters)) problems.push('render.json: filters must be an object');
    else
      for (const [name, params] of Object.entries(render.filters)) {
        if (!FILTERS.includes(name)) {
          problems.push(`render.json: filters.${name} is not a known filter`);
          continue;
        }
        if (!isObject(params)) {
          problems.push(`render.json: filters.${name} must be an object`);
          continue;
        }
        for (const [p, v] of Object.entries(params)) {
          if (!FILTER_PARAMS.includes(p)) problems.push(`render.json: filters.${name}.${p} is not a known parameter`);
          else if (typeof v !== 'number') problems.push(`render.json: filters.${name}.${p} must be a number`);
        }
      }
  }
  return problems;
}

function parseJSON(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

// Reads and checks a whole package; `folder` is the folder name a built-in package must
// carry as its id (null for installed skins).
export async function loadSkinPackage(files: SkinFiles, folder: string | null): Promise<{ pkg: SkinPackage | null; problems: string[] }> {
  const problems: string[] = [];
  const manifestText = await files.text('skin.json');
  let manifest: Record<string, unknown> = {};
  if (manifestText === null) problems.push('skin.json: required file is missing or unreadable');
  else {
    const parsed = parseJSON(manifestText);
    if (!parsed.ok || !isObject(parsed.value)) problems.push('skin.json: invalid JSON');
    else {
      manifest = parsed.value;
      problems.push(...validateManifest(manifest, folder));
      if (Array.isArray(manifest.fonts)) {
        for (const [i, f] of manifest.fonts.entries()) {
          if (isObject(f) && typeof f.file === 'string' && safePath(f.file) && !(await files.exists(f.file))) {
            problems.push(`skin.json: fonts[${i}].file ${JSON.stringify(f.file)} is missing`);
          }
        }
      }
    }
  }
  let theme: Record<string, unknown> = {};
  const themeText = await files.text('theme.json');
  if (themeText === null) problems.push('theme.json: required file is missing or unreadable');
  else {
    const parsed = parseJSON(themeText);
    if (!parsed.ok || !isObject(parsed.value)) problems.push('theme.json: content must be a JSON object');
    else {
      theme = parsed.value;
      problems.push(...validateTheme(theme));
    }
  }
  if (!(await files.exists('preview.png'))) problems.push('preview.png: required file is missing or unreadable');
  const css = (await files.text('style.css')) ?? '';
  if (css) problems.push(...validateCSS(css));
  let render: Record<string, unknown> | null = null;
  const renderText = await files.text('render.json');
  if (renderText !== null) {
    const parsed = parseJSON(renderText);
    if (parsed.ok && parsed.value === null && renderText.trim() === 'null') render = null;
    else if (!parsed.ok || !isObject(parsed.value)) problems.push('render.json: content must be a JSON object');
    else {
      render = parsed.value;
      problems.push(...validateRender(render));
    }
  }
  return { pkg: problems.length ? null : { manifest, theme, css, render }, problems };
}
