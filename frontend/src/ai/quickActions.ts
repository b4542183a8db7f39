// The node menu's AI section: expand a node into branches, summarise its children, polish
// its text. Each result is applied with a single canvas command, so it is one undo step,
// and only when the node is still on the canvas the request was made from.
import { codedError } from '@/backend';
import { t } from '@/i18n';
import type { CanvasNode } from '@/editor/library';
import { nodeMenuSections } from '@/editor/nodeMenu';
import { escapeText } from '@/editor/sanitize';
import type { EditorSurface } from '@/editor/types';
import type { ShellApi } from '@/shell/api';
import { askConfirm } from '@/shell/ui';
import { expandContext, firstLine, nodeText, outlineOf, parseBranches, type NodeRecord } from './answers';
import { actionLabel, aiErrorView } from './errors';
import { requestAction } from './requests';
import { runTask } from './tasks';

export interface QuickActionDeps {
  notify: ShellApi['notify'];
  errorText: (e: unknown) => string;
  activeSurface: () => EditorSurface | null;
  // Offers an error's action; resolves true when the user took it.
  offer?: (text: string, action: string) => Promise<boolean>;
}

type Kind = 'expand' | 'summarize' | 'polish';

function richLine(text: string): string {
  return `<p>${escapeText(text)}</p>`;
}

function ancestorsOf(node: CanvasNode): NodeRecord[] {
  const out: NodeRecord[] = [];
  for (let p = node.parent; p; p = p.parent) out.unshift(p.nodeData as NodeRecord);
  return out;
}

// The request of one action, or the error that keeps it from being sent.
function request(kind: Kind, node: CanvasNode): { binding: string; args: unknown[] } {
  const rec = node.nodeData as NodeRecord;
  const text = nodeText(rec);
  if (kind === 'summarize') {
    if (!(rec.children ?? []).length) throw codedError('NO_CHILDREN', t('ai.noChildren'));
    return { binding: 'AISummarize', args: [outlineOf(rec)] };
  }
  if (!text) throw codedError('NODE_NO_TEXT', 'the node has no text');
  if (kind === 'expand') return { binding: 'AIExpandNode', args: [text, expandContext(ancestorsOf(node), rec)] };
  return { binding: 'AIPolish', args: [text] };
}

// Applies an answer to the node; returns the message to show.
function apply(kind: Kind, canvas: CanvasNode, target: CanvasNode, answer: string): string {
  if (kind === 'expand') {
    const branches = parseBranches(answer);
    if (!branches.length) throw codedError('NO_RESULT', t('ai.noBranches'));
    const children = branches.map((b) => ({ data: { text: richLine(b), richText: true, expand: true }, children: [] }));
    canvas.execCommand('INSERT_MULTI_CHILD_NODE', [target], children);
    return t('node.addedBranches', { count: branches.length });
  }
  const line = firstLine(answer);
  if (kind === 'summarize') {
    if (!line) throw codedError('NO_RESULT', t('ai.noSummary'));
    const count = (target.nodeData.children ?? []).length;
    if (!count) throw codedError('NO_CHILDREN', t('ai.noChildren'));
    const raw = target.getData('generalization');
    const existing = Array.isArray(raw) ? raw : raw ? [raw] : [];
    // `expand` as the canvas sets it when it draws the summary: otherwise the drawing
    // changes the data after the step was recorded, and the change is a second undo step.
    const summary = { text: richLine(line), richText: true, expand: true, uid: crypto.randomUUID(), range: [0, count - 1] };
    canvas.execCommand('SET_NODE_DATA', target, { generalization: [...existing, summary] });
    canvas.render();
    return t('node.summaryCreated', { text: line });
  }
  if (!line) throw codedError('NO_RESULT', t('ai.noPolish'));
  canvas.execCommand('SET_NODE_TEXT', target, richLine(line), true);
  return t('node.polished');
}

const AI_CODES = new Set(['AUTH_EXPIRED', 'QUOTA_EXCEEDED', 'UPSTREAM', 'NETWORK', 'TIMEOUT', 'TRUNCATED', 'CONFIG', 'CANCELLED', 'INTERNAL']);

export async function runQuickAction(kind: Kind, node: CanvasNode, deps: QuickActionDeps): Promise<void> {
  const canvas = node.mindMap;
  const uid = node.getData('uid') as string;
  let req: { binding: string; args: unknown[] };
  try {
    req = request(kind, node);
  } catch (e) {
    deps.notify.warning(deps.errorText(e));
    return;
  }
  let answer: string;
  deps.notify.info(t('ai.working'));
  try {
    answer = (await runTask(req.binding, req.args).result).text;
  } catch (e) {
    await showAIError(e, deps, () => runQuickAction(kind, node, deps));
    return;
  }
  const surface = deps.activeSurface();
  const target = surface?.instance?.() === canvas ? canvas.renderer.findNodeByUid(uid) : null;
  if (!surface || !target || (surface.canEdit && !surface.canEdit())) {
    deps.notify.warning(deps.errorText(codedError('AI_CANCELLED', 'the map changed while the AI was working')));
    return;
  }
  try {
    deps.notify.success(apply(kind, canvas, target, answer));
  } catch (e) {
    deps.notify.warning(deps.errorText(e));
  }
}

// Shows an AI failure; where the user can act on it, offers the action.
export async function showAIError(e: unknown, deps: QuickActionDeps, retry: () => Promise<void>): Promise<void> {
  const code = e && typeof e === 'object' ? (e as { code?: unknown }).code : '';
  // Failures that are not the AI's (a missing binding, say) keep their own text.
  const view = typeof code === 'string' && AI_CODES.has(code) ? aiErrorView(e) : { ...aiErrorView(e), text: deps.errorText(e) };
  if (!view.action) {
    deps.notify.error(view.text);
    return;
  }
  const offer = deps.offer ?? offerAction;
  if (!(await offer(view.text, actionLabel(view.action)))) return;
  if (view.action === 'retry') await retry();
  else requestAction(view.action);
}

function offerAction(text: string, action: string): Promise<boolean> {
  return askConfirm({ title: t('ai.failedTitle'), text, ok: action, cancel: t('ai.close'), id: 'ai-error' });
}

export function installQuickActions(deps: QuickActionDeps): void {
  const entry = (id: string, kind: Kind, label: string) => ({
    id,
    label: () => t(label),
    run: (node: CanvasNode) => runQuickAction(kind, node, deps),
  });
  nodeMenuSections.ai = [
    entry('expand', 'expand', 'node.expandAI'),
    entry('summarize', 'summarize', 'node.summarizeAI'),
    entry('polish', 'polish', 'node.polishAI'),
  ];
}
