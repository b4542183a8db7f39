// What the editor benchmarks share: the generated map and a vault that opens it.
import { makeVault } from '../../e2e/lib/harness.mjs';

// A root with branches of 25 leaves, `count` nodes in all.
export function tree(count) {
  const root = { data: { text: 'Root' }, children: [] };
  let made = 1;
  let branch = null;
  while (made < count) {
    if (!branch || branch.children.length >= 25) {
      branch = { data: { text: `Branch ${root.children.length}` }, children: [] };
      root.children.push(branch);
    } else {
      branch.children.push({ data: { text: `Leaf ${made}` }, children: [] });
    }
    made++;
  }
  return root;
}

export function mapContent(count) {
  return JSON.stringify({ version: 1, root: tree(count), layout: 'logicalStructure', theme: { template: 'default', config: {} } });
}

// A vault whose only map, of `count` nodes, is the active tab.
export function oneMapVault(count) {
  return makeVault({
    'bench.tavi': mapContent(count),
    '.tavik/workspace.json': JSON.stringify({ tabs: ['bench.tavi'], active: 'bench.tavi', views: {} }),
  });
}
