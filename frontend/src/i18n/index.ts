// Translations: two flat tables (zh-CN, en-US) under dotted keys, assembled from one
// module per group so each screen keeps its own texts. Lookup falls back to English,
// then to the key itself; {name} placeholders are filled from the arguments. A numeric
// `count` picks the language's plural form: `key#one` (and so on) when the table has it.
import { ref } from 'vue';
import { groups } from './groups';

export type Locale = 'zh-CN' | 'en-US';
export const SUPPORTED: readonly Locale[] = ['zh-CN', 'en-US'];

export type Table = Record<string, string>;

function assemble(locale: Locale): Table {
  const out: Table = {};
  for (const [group, texts] of Object.entries(groups)) {
    for (const [key, text] of Object.entries(texts[locale])) out[`${group}.${key}`] = text;
  }
  return out;
}

export const tables: Record<Locale, Table> = { 'zh-CN': assemble('zh-CN'), 'en-US': assemble('en-US') };

export const locale = ref<Locale>('en-US');

export function format(text: string, args?: Record<string, unknown>): string {
  if (!args) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(args, name) ? String(args[name]) : whole,
  );
}

function lookup(l: Locale, key: string, args?: Record<string, unknown>): string | undefined {
  const n = args?.count;
  if (typeof n === 'number') {
    const form = tables[l][`${key}#${new Intl.PluralRules(l).select(n)}`];
    if (form !== undefined) return form;
  }
  return tables[l][key];
}

export function t(key: string, args?: Record<string, unknown>): string {
  const text = lookup(locale.value, key, args) ?? lookup('en-US', key, args) ?? key;
  return format(text, args);
}

// The browser's preferred languages in order: an exact supported tag wins, else the first
// supported tag with the same primary language, else English.
export function chooseLanguage(preferred: readonly string[]): Locale {
  const lowered = preferred.map((p) => p.toLowerCase());
  for (const p of lowered) {
    const hit = SUPPORTED.find((s) => s.toLowerCase() === p);
    if (hit) return hit;
  }
  for (const p of lowered) {
    const primary = p.split('-')[0];
    const hit = SUPPORTED.find((s) => s.toLowerCase().split('-')[0] === primary);
    if (hit) return hit;
  }
  return 'en-US';
}

export function isLocale(v: unknown): v is Locale {
  return typeof v === 'string' && (SUPPORTED as readonly string[]).includes(v);
}

export function setLocale(l: Locale): void {
  locale.value = l;
  if (typeof document !== 'undefined') document.documentElement.lang = l;
}
