// Answers of the bindings the sidebar and panels call, as their JSON arrives.
import type { TreeNode } from '@/backend/records';

export interface CreateResult {
  tree: TreeNode | null;
  path: string;
}

export interface DeleteResult {
  tree: TreeNode | null;
}

export interface RenameResult {
  tree: TreeNode | null;
  updatedLinks: number;
  path: string;
}

export interface ShowcaseResult {
  tree: TreeNode | null;
  created: string[] | null;
  skipped: string[] | null;
}

export interface TemplateInfo {
  id: string;
  name: string;
  desc: string;
  showcase: boolean;
  lang?: string; // an example's language
}

export interface TrashEntry {
  id: string;
  originalPath: string;
  deletedAt: string;
  legacy: boolean;
}

export interface HistoryEntry {
  id: string;
  time: number;
  size: number;
}

export interface SpaceView {
  name: string;
  current: boolean;
  external: boolean;
}

export interface Hit {
  path: string;
  uid: string;
  text: string;
  match: string;
}

export interface Backlink {
  fromPath: string;
  fromUid: string;
  fromText: string;
}
