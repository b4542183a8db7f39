import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '@/backend/fake';
import { useBackend } from '@/backend';
import { setLocale } from '@/i18n';
import { configureLinks, followLink, resolveLink } from '@/shell/links';

describe('link resolution', () => {
  it.each([
    ['mailto:x', { kind: 'external', url: 'mailto:x' }],
    ['HTTPS://example.com/a?b', { kind: 'external', url: 'HTTPS://example.com/a?b' }],
    ['  http://example.com  ', { kind: 'external', url: 'http://example.com' }],
    ['./a/../b.tavi', { kind: 'map', path: 'b.tavi' }],
    ['notes//x/./y.TAVI', { kind: 'map', path: 'notes/x/y.TAVI' }],
    ['notes\\sub\\m.tavi', { kind: 'map', path: 'notes/sub/m.tavi' }],
    ['a/b/../../c.tavi', { kind: 'map', path: 'c.tavi' }],
    ['数学/第一章.tavi', { kind: 'map', path: '数学/第一章.tavi' }],
  ])('%j → %j', (link, want) => {
    expect(resolveLink(link)).toEqual(want);
  });

  it.each([
    ['../b.tavi', 'climbs above the vault'],
    ['a/../../b.tavi', 'climbs above the vault later'],
    ['a/.git/x.tavi', 'has a hidden segment'],
    ['.hidden.tavi', 'is hidden'],
    ['C:/x.tavi', 'has a drive letter'],
    ['c:x.tavi', 'has a drive letter without slash'],
    ['a/b:c.tavi', 'has a colon in a segment'],
    ['/abs/x.tavi', 'is absolute'],
    ['\\x.tavi', 'is absolute with a backslash'],
    ['\\\\host\\share\\x.tavi', 'is a UNC path'],
    ['javascript:alert(1)', 'has a scheme'],
    ['file:///etc/x.tavi', 'has another scheme'],
    ['ftp://h/x.tavi', 'is another protocol'],
    ['   ', 'is empty after trimming'],
    ['', 'is empty'],
    ['a\u0000.tavi', 'holds NUL'],
    ['a.tavi\n', 'holds a line feed'],
    ['a\u0085.tavi', 'holds a C1 control'],
    ['notes/readme.md', 'is no map'],
    ['./', 'names nothing'],
  ])('rejects %j (%s)', (link) => {
    expect(resolveLink(link)).toEqual({ kind: 'invalid' });
  });
});

describe('following a link', () => {
  afterEach(() => configureLinks(null));

  function setup(desktopWindow: boolean) {
    const be = new FakeBackend();
    const opened: string[] = [];
    be.hostServices.set('BrowserOpenURL', (u: string) => void opened.push(u));
    useBackend(be);
    const maps: string[] = [];
    const warnings: string[] = [];
    configureLinks({ desktopWindow: () => desktopWindow, openMap: (p) => void maps.push(p), warn: (w) => void warnings.push(w) });
    return { opened, maps, warnings };
  }

  it('opens web and mail addresses in the system browser on the desktop', async () => {
    const { opened, maps } = setup(true);
    await followLink('mailto:x');
    expect(opened).toEqual(['mailto:x']);
    expect(maps).toEqual([]);
  });

  it('opens them in a new browser window in the web edition', async () => {
    const { opened } = setup(false);
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await followLink('https://example.com');
    expect(open).toHaveBeenCalledWith('https://example.com', '_blank', 'noopener,noreferrer');
    expect(opened).toEqual([]);
    open.mockRestore();
  });

  it('opens a map path in a tab and warns about an invalid one', async () => {
    setLocale('en-US');
    const { maps, warnings } = setup(true);
    await followLink('./a/../b.tavi');
    await followLink('../b.tavi');
    expect(maps).toEqual(['b.tavi']);
    expect(warnings).toEqual(['Invalid map link; open cancelled']);
  });
});
