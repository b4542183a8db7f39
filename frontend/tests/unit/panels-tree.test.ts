import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import { setLocale, t } from '@/i18n';
import { nameProblem } from '@/panels/names';
import { dropFolder } from '@/panels/paths';
import { addShowcases, createDir, createMap, deleteDir, deleteMap, renameDir, renameMap } from '@/panels/treeOps';
import { dir, fakeShell, file } from './panels-shell';

const tree = dir('vault', '', [
  dir('notes', 'notes', [file('notes/a.tavi'), dir('empty', 'notes/empty')]),
  file('Plan.tavi'),
]);
const newTree = dir('vault', '', [file('x.tavi')]);

let fake: FakeBackend;
beforeEach(() => {
  setLocale('en-US');
  fake = new FakeBackend();
  useBackend(fake);
});
afterEach(() => useBackend(new FakeBackend()));

describe('renaming maps', () => {
  it.each([
    [2, 'Renamed and updated 2 links'],
    [1, 'Renamed and updated 1 link'],
    [0, 'Renamed'],
  ])('updatedLinks %i → %s', async (updatedLinks, text) => {
    const shell = fakeShell({ tree });
    fake.bindings.set('RenameMap', () => ({ tree: newTree, updatedLinks, path: 'notes/b.tavi' }));
    expect(await renameMap(shell, 'notes/a.tavi', 'notes/b.tavi')).toBe('notes/b.tavi');
    expect(fake.callsOf('RenameMap')).toEqual([['notes/a.tavi', 'notes/b.tavi']]);
    expect(shell.events).toEqual(['transition:rename', 'renamed:notes/a.tavi->notes/b.tavi', 'setTree']);
    expect(shell.notes).toEqual([{ level: 'success', text }]);
  });

  it('follows the path the backend answers with, not the one asked for', async () => {
    const shell = fakeShell({ tree });
    fake.bindings.set('RenameMap', () => ({ tree: newTree, updatedLinks: 0, path: 'b.tavi' }));
    await renameMap(shell, 'notes/a.tavi', 'b');
    expect(shell.events).toContain('renamed:notes/a.tavi->b.tavi');
  });

  it('renaming a folder moves the open maps below it, and only those', async () => {
    const shell = fakeShell({ tree, tabs: ['a/x.tavi', 'ab/y.tavi', 'a/b/z.tavi', 'top.tavi'] });
    fake.bindings.set('RenameDir', () => ({ tree: newTree, updatedLinks: 3, path: 'c' }));
    expect(await renameDir(shell, 'a', 'c')).toBe('c');
    expect(shell.events.filter((e) => e.startsWith('renamed:'))).toEqual([
      'renamed:a/x.tavi->c/x.tavi',
      'renamed:a/b/z.tavi->c/b/z.tavi',
    ]);
    expect(shell.notes).toEqual([{ level: 'success', text: 'Renamed and updated 3 links' }]);
  });
});

describe('results without a tree', () => {
  const cases: [string, string, () => unknown, (s: ReturnType<typeof fakeShell>) => Promise<unknown>, string][] = [
    ['CreateMap', 'warnings.createTree', () => ({ tree: null, path: 'n.tavi' }), (s) => createMap(s, 'n.tavi'), 'Create completed, but file tree refresh failed'],
    ['CreateDir', 'warnings.createTree', () => ({ tree: null, path: 'd' }), (s) => createDir(s, 'd'), 'Create completed, but file tree refresh failed'],
    ['RenameMap', 'warnings.renameTree', () => ({ tree: null, updatedLinks: 2, path: 'b.tavi' }), (s) => renameMap(s, 'Plan.tavi', 'b.tavi'), 'Rename completed, but file tree refresh failed'],
    ['RenameDir', 'warnings.renameTree', () => ({ tree: null, updatedLinks: 0, path: 'n2' }), (s) => renameDir(s, 'notes', 'n2'), 'Rename completed, but file tree refresh failed'],
    ['DeleteMap', 'warnings.deleteTree', () => ({ tree: null }), (s) => deleteMap(s, 'Plan.tavi'), 'Delete completed, but file tree refresh failed'],
    ['DeleteDir', 'warnings.deleteTree', () => ({ tree: null }), (s) => deleteDir(s, 'notes/empty'), 'Delete completed, but file tree refresh failed'],
  ];

  it.each(cases)('%s hands the shell its warning %s instead of a success', async (binding, key, answer, run, english) => {
    const shell = fakeShell({ tree });
    fake.bindings.set(binding, answer);
    await run(shell);
    expect(shell.events).toContain(`setTree:null:${key}`);
    expect(t(key)).toBe(english);
    expect(shell.notes.filter((n) => n.level === 'success')).toEqual([]);
  });
});

describe('failures', () => {
  const boom = () => {
    throw new Error('file already exists');
  };
  it.each([
    ['CreateMap', (s: ReturnType<typeof fakeShell>) => createMap(s, 'n.tavi'), 'Create failed: file already exists'],
    ['CreateDir', (s: ReturnType<typeof fakeShell>) => createDir(s, 'd'), 'Create failed: file already exists'],
    ['RenameMap', (s: ReturnType<typeof fakeShell>) => renameMap(s, 'Plan.tavi', 'b.tavi'), 'Rename failed: file already exists'],
    ['RenameDir', (s: ReturnType<typeof fakeShell>) => renameDir(s, 'notes', 'x'), 'Rename failed: file already exists'],
    ['DeleteMap', (s: ReturnType<typeof fakeShell>) => deleteMap(s, 'Plan.tavi'), 'Delete failed: file already exists'],
    ['DeleteDir', (s: ReturnType<typeof fakeShell>) => deleteDir(s, 'notes/empty'), 'Delete failed: file already exists'],
  ])('%s failing is reported with the kind’s text and changes nothing', async (binding, run, text) => {
    const shell = fakeShell({ tree, tabs: ['Plan.tavi'] });
    fake.bindings.set(binding, boom);
    expect(await run(shell)).toBeFalsy();
    expect(shell.notes).toEqual([{ level: 'error', text }]);
    expect(shell.events.filter((e) => !e.startsWith('transition:'))).toEqual([]);
  });

  it('a refused transition calls no binding', async () => {
    const shell = fakeShell({ tree });
    shell.refuse = true;
    fake.bindings.set('CreateMap', () => ({ tree: newTree, path: 'n.tavi' }));
    expect(await createMap(shell, 'n.tavi')).toBeNull();
    expect(fake.calls).toEqual([]);
    expect(shell.events).toEqual(['transition:create']);
  });

  it('hands the failure to the dialog as well', async () => {
    const shell = fakeShell({ tree });
    fake.bindings.set('CreateMap', () => {
      throw new Error('map path cannot contain hidden directories');
    });
    const seen: unknown[] = [];
    await createMap(shell, '.x.tavi', 'blank', { onError: (e) => seen.push(e) });
    expect(seen.map((e) => (e as Error).message)).toEqual(['map path cannot contain hidden directories']);
  });
});

describe('creating and deleting', () => {
  it('creates with the template and language, then opens, announces and counts the map', async () => {
    const shell = fakeShell({ tree });
    fake.bindings.set('CreateMap', () => ({ tree: newTree, path: 'notes/n.tavi' }));
    expect(await createMap(shell, 'notes\\n.tavi', '')).toBe('notes/n.tavi');
    expect(fake.callsOf('CreateMap')).toEqual([['notes\\n.tavi', 'blank', 'en-US']]);
    expect(shell.events).toEqual(['transition:create', 'setTree', 'open:notes/n.tavi', 'usage:first_map']);
    expect(shell.notes).toEqual([{ level: 'success', text: 'Created' }]);
  });

  it('moves a map to the trash and closes its tab', async () => {
    const shell = fakeShell({ tree, tabs: ['Plan.tavi'] });
    fake.bindings.set('DeleteMap', () => ({ tree: newTree }));
    expect(await deleteMap(shell, 'Plan.tavi')).toBe(true);
    expect(shell.events).toEqual(['transition:delete', 'removed:Plan.tavi', 'setTree']);
    expect(shell.notes).toEqual([{ level: 'success', text: 'Moved to Trash' }]);
  });

  it('refuses a folder the tree shows with contents without asking the backend', async () => {
    const shell = fakeShell({ tree });
    expect(await deleteDir(shell, 'notes')).toBe(false);
    expect(fake.calls).toEqual([]);
    expect(shell.notes).toEqual([{ level: 'warning', text: 'Only empty folders can be deleted; clear its contents first' }]);
  });

  it('explains the backend’s refusal of a folder with hidden contents the same way', async () => {
    const shell = fakeShell({ tree });
    fake.bindings.set('DeleteDir', () => {
      throw new Error('directory is not empty; delete or move its contents first');
    });
    expect(await deleteDir(shell, 'notes/empty')).toBe(false);
    expect(shell.notes).toEqual([{ level: 'warning', text: 'Only empty folders can be deleted; clear its contents first' }]);
  });

  it('copies examples, reports created and skipped ones and opens the first', async () => {
    const shell = fakeShell({ tree });
    fake.bindings.set('InitShowcase', () => ({ tree: newTree, created: ['示例/b.tavi'], skipped: ['示例/a.tavi'] }));
    expect(await addShowcases(shell, ['x', 'y'])).toEqual(['示例/b.tavi', '示例/a.tavi']);
    expect(fake.callsOf('InitShowcase')).toEqual([[['x', 'y']]]);
    expect(shell.notes).toEqual([
      { level: 'success', text: 'Added 1 example' },
      { level: 'info', text: 'Already in this space: 1' },
    ]);
    expect(shell.events.at(-1)).toBe('open:示例/b.tavi');
  });
});

describe('name checks before asking the backend', () => {
  it.each([
    ['', '', 'Enter a name'],
    ['   ', '', 'Enter a name'],
    ['plan.tavi', '', 'Something with this name already exists here'],
    ['NOTES', '', 'Something with this name already exists here'],
    ['a.tavi', '', ''],
    ['A.TAVI', 'notes', 'Something with this name already exists here'],
    ['other.tavi', 'notes', ''],
    ['x.tavi', 'missing', ''],
  ])('%j in %j → %j', (name, folder, want) => {
    expect(nameProblem(tree, folder, name)).toBe(want);
  });

  it('a case-only rename of the item itself passes', () => {
    expect(nameProblem(tree, '', 'PLAN.tavi', 'Plan.tavi')).toBe('');
  });
});

describe('where a dragged item lands', () => {
  it.each([
    [dir('b', 'a/b'), 'inside', 'a/b'],
    [dir('b', 'a/b'), 'before', 'a'],
    [dir('b', 'a/b'), 'after', 'a'],
    [file('a/x.tavi'), 'inside', 'a'],
    [file('x.tavi'), 'after', ''],
    [dir('top', 'top'), 'before', ''],
  ] as const)('%o %s → %j', (target, position, want) => {
    expect(dropFolder(target, position)).toBe(want);
  });
});
