import { describe, expect, it, afterEach } from 'vitest';
import { chooseLanguage, format, locale, setLocale, t, tables } from '@/i18n';

describe('language choice from the browser', () => {
  it.each([
    [['fr-FR', 'en-GB'], 'en-US'],
    [['zh-TW'], 'zh-CN'],
    [['zh-CN', 'en-US'], 'zh-CN'],
    [['en-GB', 'zh-CN'], 'zh-CN'],
    [['de', 'fr'], 'en-US'],
    [[], 'en-US'],
    [['EN-us'], 'en-US'],
    [['zh'], 'zh-CN'],
  ])('%j → %s', (preferred, want) => {
    expect(chooseLanguage(preferred)).toBe(want);
  });
});

describe('lookup and placeholders', () => {
  afterEach(() => setLocale('en-US'));

  it('fills known placeholders and leaves unknown ones as written', () => {
    expect(format('Renamed and updated {count} links {x}', { count: 2 })).toBe('Renamed and updated 2 links {x}');
  });

  it('falls back to English, then to the key', () => {
    setLocale('zh-CN');
    const key = 'startup.failed';
    expect(t(key)).toBe(tables['zh-CN'][key]);
    delete tables['zh-CN'][key];
    try {
      expect(t(key)).toBe('Your workspace could not be opened. Please try again.');
    } finally {
      tables['zh-CN'][key] = '无法打开你的工作区，请重试。';
    }
    expect(t('no.such.key')).toBe('no.such.key');
    expect(locale.value).toBe('zh-CN');
    expect(document.documentElement.lang).toBe('zh-CN');
  });

  it('has the same keys in both tables; plural forms only beside their key', () => {
    const base = (l: 'zh-CN' | 'en-US') => Object.keys(tables[l]).filter((k) => !k.includes('#')).sort();
    expect(base('zh-CN')).toEqual(base('en-US'));
    for (const l of ['zh-CN', 'en-US'] as const) {
      for (const k of Object.keys(tables[l]).filter((k) => k.includes('#'))) expect(tables[l]).toHaveProperty([k.split('#')[0]]);
    }
  });

  it.each([
    ['en-US', 'search.results', 1, '1 result'],
    ['en-US', 'search.results', 0, '0 results'],
    ['en-US', 'search.results', 2, '2 results'],
    ['en-US', 'tree.renamedLinks', 1, 'Renamed and updated 1 link'],
    ['zh-CN', 'search.results', 1, '1 条结果'],
  ] as const)('%s %s with count %d → %s', (l, key, count, want) => {
    setLocale(l);
    expect(t(key, { count })).toBe(want);
  });
});
