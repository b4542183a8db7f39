// Vault-relative path helpers for the tree screens (forward slashes, "" is the vault top).
import type { TreeNode } from '@/backend/records';

export const MAP_EXT = '.tavi';

export function baseName(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? path : path.slice(i + 1);
}

export function parentDir(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? '' : path.slice(0, i);
}

export function joinPath(dir: string, name: string): string {
  return dir ? `${dir}/${name}` : name;
}

export function hasMapExt(name: string): boolean {
  return name.toLowerCase().endsWith(MAP_EXT);
}

// The name a map is shown under: its file name without the extension.
export function mapTitle(path: string): string {
  const name = baseName(path);
  return hasMapExt(name) ? name.slice(0, -MAP_EXT.length) : name;
}

export function withMapExt(name: string): string {
  return hasMapExt(name) ? name : name + MAP_EXT;
}

// True when `path` is `dir` itself or lies below it.
export function isUnder(path: string, dir: string): boolean {
  return path === dir || path.startsWith(dir + '/');
}

// Where a path below `from` ends up after `from` was moved to `to`.
export function movedPath(path: string, from: string, to: string): string {
  return to + path.slice(from.length);
}

export function findNode(tree: TreeNode | null | undefined, path: string): TreeNode | null {
  if (!tree) return null;
  if (tree.path === path) return tree;
  for (const c of tree.children ?? []) {
    if (c.path === path) return c;
    if (c.isDir && isUnder(path, c.path)) {
      const hit = findNode(c, path);
      if (hit) return hit;
    }
  }
  return null;
}

// Whether a name is taken in a folder, compared without regard to letter case since the
// file systems the desktop runs on mostly ignore it.
export function nameTaken(tree: TreeNode | null | undefined, dir: string, name: string, except = ''): boolean {
  const folder = dir ? findNode(tree, dir) : tree;
  if (!folder) return false;
  const want = name.toLowerCase();
  return (folder.children ?? []).some((c) => c.path !== except && c.name.toLowerCase() === want);
}

// Every folder of the tree, the vault top first, in tree order.
export function listFolders(tree: TreeNode | null | undefined): string[] {
  const out = [''];
  const walk = (n: TreeNode) => {
    for (const c of n.children ?? []) {
      if (!c.isDir) continue;
      out.push(c.path);
      walk(c);
    }
  };
  if (tree) walk(tree);
  return out;
}

export function listMaps(tree: TreeNode | null | undefined): string[] {
  const out: string[] = [];
  const walk = (n: TreeNode) => {
    for (const c of n.children ?? []) {
      if (c.isDir) walk(c);
      else out.push(c.path);
    }
  };
  if (tree) walk(tree);
  return out;
}

// The folder an item dropped on `target` lands in: into a folder when dropped inside it,
// otherwise next to the target.
export function dropFolder(target: TreeNode, position: 'before' | 'inside' | 'after'): string {
  return position === 'inside' && target.isDir ? target.path : parentDir(target.path);
}
