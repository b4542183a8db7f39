// Edits the side panels make go through the canvas library's commands, so each one is an
// undo step on the canvas and reaches the file through the ordinary save cycle.

// The parts of a canvas node (simple-mind-map's Node) the panels use.
export interface CanvasNode {
  getData(key: string): unknown;
  isRoot?: boolean;
}

// The parts of the canvas instance (simple-mind-map) the panels use.
export interface CanvasInstance {
  execCommand(name: string, ...args: unknown[]): void;
  getData(withConfig?: boolean): unknown;
  on(event: string, fn: (...args: any[]) => void): void;
  off(event: string, fn: (...args: any[]) => void): void;
  opt?: { readonly?: boolean };
  renderer?: {
    activeNodeList?: CanvasNode[];
    findNodeByUid(uid: string): CanvasNode | null | undefined;
    expandToNodeUid(uid: string, done: () => void): void;
  };
}

export function asCanvas(v: unknown): CanvasInstance | null {
  const c = v as CanvasInstance | null | undefined;
  return c && typeof c.execCommand === 'function' && typeof c.getData === 'function' && typeof c.on === 'function' ? c : null;
}

// While the shell runs a transition the canvas is read-only and takes no edits.
export function canEdit(c: CanvasInstance): boolean {
  return !c.opt?.readonly;
}

// The canvas node of `uid`, unfolding its branch on the canvas when it is hidden there.
export async function nodeOf(c: CanvasInstance, uid: string): Promise<CanvasNode | null> {
  const r = c.renderer;
  if (!r || !uid) return null;
  let node = r.findNodeByUid(uid);
  if (!node) {
    await new Promise<void>((resolve) => r.expandToNodeUid(uid, resolve));
    node = r.findNodeByUid(uid);
  }
  return node ?? null;
}

export function selectedNode(c: CanvasInstance): CanvasNode | null {
  return c.renderer?.activeNodeList?.[0] ?? null;
}

export function locate(c: CanvasInstance, uid: string): void {
  c.execCommand('GO_TARGET_NODE', uid);
}

export async function setText(c: CanvasInstance, uid: string, text: string, richText: boolean): Promise<boolean> {
  const node = await nodeOf(c, uid);
  if (!node || !canEdit(c)) return false;
  c.execCommand('SET_NODE_TEXT', node, text, richText);
  return true;
}

export async function addChild(c: CanvasInstance, uid: string, text: string): Promise<boolean> {
  const node = await nodeOf(c, uid);
  if (!node || !canEdit(c)) return false;
  c.execCommand('INSERT_CHILD_NODE', false, [node], { text });
  return true;
}

export async function addSibling(c: CanvasInstance, uid: string, text: string): Promise<boolean> {
  const node = await nodeOf(c, uid);
  if (!node || node.isRoot || !canEdit(c)) return false;
  c.execCommand('INSERT_NODE', false, [node], { text });
  return true;
}

export async function removeNode(c: CanvasInstance, uid: string): Promise<boolean> {
  const node = await nodeOf(c, uid);
  if (!node || node.isRoot || !canEdit(c)) return false;
  c.execCommand('REMOVE_NODE', [node]);
  return true;
}

export function setNodeStyle(c: CanvasInstance, node: CanvasNode, prop: string, value: string): boolean {
  if (!canEdit(c)) return false;
  c.execCommand('SET_NODE_STYLE', node, prop, value);
  return true;
}
