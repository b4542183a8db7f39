// The MCP server as an agent sees it: the official SDK client starts `tavik mcp` over
// standard input and output and uses every tool, and the vault on disk is checked after
// each write.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdtemp, mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { InitializeResultSchema } from '@modelcontextprotocol/sdk/types.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const binary = process.env.TAVIK_BINARY || path.resolve(here, '../../../build/tavik');

// Every request gives up after this long instead of hanging the run.
const requestOptions = { timeout: 10_000 };

const sha256 = (s) => createHash('sha256').update(s, 'utf8').digest('hex');

const mapA = '{"root":{"data":{"text":"<p>Markov &amp; chains</p>","uid":"u1"},"children":[]}}';
const mapB = '{"root":{"data":{"text":"see","uid":"u2","hyperlink":"a.tavi"},"children":[' +
  '{"data":{"text":"markov again","uid":"u3"},"children":[]}]}}';

let work; // temporary folder holding the vault, the user folders and an outside folder
let vault;
let outside;
let client;
let transport;
let stderr = '';

before(async () => {
  assert.ok(existsSync(binary), `no tavik executable at ${binary} (build it or set TAVIK_BINARY)`);
  work = await mkdtemp(path.join(tmpdir(), 'tavik-mcp-sdk-'));
  vault = path.join(work, 'vault');
  outside = path.join(work, 'outside');
  for (const d of [vault, outside, path.join(vault, 'sub'), path.join(work, 'config'), path.join(work, 'data')]) {
    await mkdir(d, { recursive: true });
  }
  await writeFile(path.join(vault, 'a.tavi'), mapA);
  await writeFile(path.join(vault, 'sub', 'b.tavi'), mapB);
  await writeFile(path.join(vault, 'notes.txt'), 'markov, but not a map');

  transport = new StdioClientTransport({
    command: binary,
    args: ['mcp', '--vault', vault],
    env: {
      ...getDefaultEnvironment(),
      HOME: work,
      XDG_CONFIG_HOME: path.join(work, 'config'),
      XDG_DATA_HOME: path.join(work, 'data'),
    },
    cwd: work,
    stderr: 'pipe',
  });
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  client = new Client({ name: 'tavik-sdk-test', version: '1.0.0' });
  await client.connect(transport, requestOptions);
});

after(async () => {
  if (client) await client.close();
  if (work) await rm(work, { recursive: true, force: true });
});

async function call(name, args) {
  const result = await client.callTool({ name, arguments: args }, undefined, requestOptions);
  assert.equal(result.content.length, 1, JSON.stringify(result));
  assert.equal(result.content[0].type, 'text');
  return { text: result.content[0].text, isError: result.isError === true };
}

async function callOk(name, args) {
  const r = await call(name, args);
  assert.equal(r.isError, false, `${name} failed: ${r.text}`);
  return r.text;
}

// Every file under `dir` (hidden folders included) with its content.
async function snapshotTree(dir) {
  const out = {};
  for (const e of await readdir(dir, { recursive: true, withFileTypes: true })) {
    if (!e.isFile()) continue;
    const p = path.join(e.parentPath ?? e.path, e.name);
    out[path.relative(dir, p)] = await readFile(p, 'utf8');
  }
  return out;
}

const historyOf = async (name) => {
  try {
    return (await readdir(path.join(vault, '.tavik', 'history', name))).length;
  } catch (e) {
    if (e.code === 'ENOENT') return 0;
    throw e;
  }
};

test('the handshake gives the server as it states itself', async () => {
  assert.deepEqual(client.getServerVersion(), { name: 'tavik', version: '0.1.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.match(stderr, new RegExp(`tavik MCP service started, vault: ${vault.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));

  // initialize may come again at any time; its result names the protocol version.
  const again = await client.request(
    { method: 'initialize', params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'x', version: '1' } } },
    InitializeResultSchema, requestOptions);
  assert.equal(again.protocolVersion, '2024-11-05');
  assert.deepEqual(again.serverInfo, { name: 'tavik', version: '0.1.0' });
  assert.deepEqual(await client.ping(requestOptions), {});
});

test('tools/list names the five tools in order with their schemas', async () => {
  const { tools } = await client.listTools(undefined, requestOptions);
  assert.deepEqual(tools.map((t) => t.name), ['list_maps', 'read_map', 'write_map', 'search', 'backlinks']);
  const want = {
    list_maps: { properties: [], required: undefined },
    read_map: { properties: ['path'], required: ['path'] },
    write_map: { properties: ['content', 'expected_sha256', 'path'], required: ['path', 'content'] },
    search: { properties: ['keyword'], required: ['keyword'] },
    backlinks: { properties: ['path'], required: ['path'] },
  };
  for (const t of tools) {
    assert.equal(t.inputSchema.type, 'object', t.name);
    assert.deepEqual(Object.keys(t.inputSchema.properties).sort(), want[t.name].properties, t.name);
    assert.deepEqual(t.inputSchema.required, want[t.name].required, t.name);
    for (const [key, prop] of Object.entries(t.inputSchema.properties)) {
      assert.equal(prop.type, 'string', `${t.name}.${key}`);
      assert.ok(prop.description.length > 0, `${t.name}.${key}`);
    }
  }
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.equal(byName.list_maps.description, 'List the relative paths of all mind maps in the vault');
  assert.equal(byName.backlinks.description, 'Find maps whose nodes link to the specified map');
  assert.match(byName.write_map.description, /<p>text<\/p>/, 'HTML-escaped on the wire, plain for the client');
  assert.equal(byName.search.inputSchema.properties.keyword.description, 'Search keyword; matching is case-insensitive');
});

test('list_maps, read_map, search and backlinks read the vault', async (t) => {
  const list = JSON.parse(await callOk('list_maps', {}));
  assert.deepEqual(list, { count: 2, maps: ['sub/b.tavi', 'a.tavi'] });

  assert.equal(await callOk('read_map', { path: 'a.tavi' }), mapA, 'the exact bytes of the file');
  assert.equal(await callOk('read_map', { path: 'sub/b.tavi' }), mapB);

  const searches = [
    { keyword: 'MARKOV', hits: [['a.tavi', 'u1', 'Markov & chains'], ['sub/b.tavi', 'u3', 'markov again']] },
    { keyword: '  chains ', hits: [['a.tavi', 'u1', 'Markov & chains']] },
    { keyword: '&amp;', hits: [] }, // entities are decoded before matching
    { keyword: 'a.tavi', hits: [] }, // hyperlinks are not node text
    { keyword: '', hits: [] },
  ];
  for (const c of searches) {
    await t.test(`search ${JSON.stringify(c.keyword)}`, async () => {
      const out = JSON.parse(await callOk('search', { keyword: c.keyword }));
      assert.equal(out.count, c.hits.length);
      assert.deepEqual(out.hits.map((h) => [h.path, h.uid, h.text]), c.hits);
      for (const h of out.hits) assert.equal(h.match, 'keyword');
    });
  }

  const links = JSON.parse(await callOk('backlinks', { path: 'a.tavi' }));
  assert.deepEqual(links, { backlinks: [{ fromPath: 'sub/b.tavi', fromText: 'see', fromUid: 'u2' }], count: 1 });
  assert.deepEqual(JSON.parse(await callOk('backlinks', { path: 'sub/b.tavi' })), { backlinks: [], count: 0 });
});

test('tool failures are results with isError, not protocol errors', async () => {
  const cases = [
    { name: 'read_map', args: { path: 'missing.tavi' }, message: /^read failed: / },
    { name: 'read_map', args: { path: '../outside/x.tavi' }, message: /^path escapes the vault$/ },
    { name: 'read_map', args: { path: 'notes.txt' }, message: /^map file must end with \.tavi$/ },
    { name: 'search', args: { keyword: 7 }, message: /cannot decode number into field keyword of type string/ },
    { name: 'no_such_tool', args: {}, message: /^unknown tool: no_such_tool$/ },
  ];
  for (const c of cases) {
    const r = await call(c.name, c.args);
    assert.equal(r.isError, true, `${c.name} ${JSON.stringify(c.args)}: ${r.text}`);
    assert.match(r.text, c.message);
  }
});

test('write_map creates, refuses a blind overwrite and a stale baseline, and rewrites identical content', async () => {
  const v1 = '{"root":{"data":{"text":"first","uid":"n1"},"children":[]}}';
  const v2 = '{"root":{"data":{"text":"second zebra","uid":"n1"},"children":[]}}';
  const file = path.join(vault, 'plans', 'c.tavi');

  assert.deepEqual(JSON.parse(await callOk('write_map', { path: 'plans/c.tavi', content: v1 })),
    { ok: true, path: 'plans/c.tavi' });
  assert.equal(await readFile(file, 'utf8'), v1);

  const exists = await call('write_map', { path: 'plans/c.tavi', content: v2 });
  assert.equal(exists.isError, true);
  assert.equal(exists.text, 'this map already exists: call read_map first, compute the sha256 of the returned ' +
    'content and pass it as expected_sha256');
  assert.equal(await readFile(file, 'utf8'), v1, 'the refused write left the file alone');

  // The agent's loop: read, hash what was read, write with that baseline.
  const seen = await callOk('read_map', { path: 'plans/c.tavi' });
  assert.deepEqual(JSON.parse(await callOk('write_map', { path: 'plans/c.tavi', content: v2, expected_sha256: sha256(seen) })),
    { ok: true, path: 'plans/c.tavi' });
  assert.equal(await readFile(file, 'utf8'), v2);
  assert.equal(await historyOf('plans/c'), 1, 'the replaced version went to the history');
  const found = JSON.parse(await callOk('search', { keyword: 'ZEBRA' }));
  assert.deepEqual(found.hits.map((h) => h.path), ['plans/c.tavi'], 'the search sees the new content');

  // Someone else's change since the read: the old baseline no longer matches.
  const stale = await call('write_map', { path: 'plans/c.tavi', content: v1, expected_sha256: sha256(seen) });
  assert.equal(stale.isError, true);
  assert.equal(stale.text, 'map changed since it was read, re-read and retry');
  assert.equal(await readFile(file, 'utf8'), v2);

  // Identical content with the right baseline (written in capitals): accepted, no snapshot.
  const same = await call('write_map', { path: 'plans/c.tavi', content: v2, expected_sha256: ` ${sha256(v2).toUpperCase()} ` });
  assert.equal(same.isError, false, same.text);
  assert.equal(await readFile(file, 'utf8'), v2);
  assert.equal(await historyOf('plans/c'), 1);

  const ghost = await call('write_map', { path: 'ghost.tavi', content: v1, expected_sha256: sha256(v1) });
  assert.equal(ghost.isError, true);
  assert.equal(ghost.text, 'map changed since it was read, re-read and retry: the map does not exist');
  assert.equal(existsSync(path.join(vault, 'ghost.tavi')), false);

  assert.deepEqual(JSON.parse(await callOk('list_maps', {})).maps, ['plans/c.tavi', 'sub/b.tavi', 'a.tavi']);
});

test('write_map with bad input writes nothing anywhere', async () => {
  const good = '{"root":{"data":{"text":"x"}}}';
  const cases = [
    { args: { path: '../outside/x.tavi', content: good }, message: 'path escapes the vault' },
    { args: { path: '/etc/x.tavi', content: good }, message: /./ },
    { args: { path: 'x.txt', content: good }, message: 'map file must end with .tavi' },
    { args: { path: '.tavik/x.tavi', content: good }, message: 'map path cannot contain hidden directories' },
    { args: { path: 'x.tavi', content: '{"root":' }, message: 'map content must be a JSON object' },
    { args: { path: 'x.tavi', content: '[1]' }, message: 'map content must be a JSON object' },
    { args: { path: 'x.tavi', content: '{"root":{}}' }, message: 'map is missing object root.data' },
    { args: { path: 'x.tavi', content: { root: { data: {} } } }, message: 'json: cannot decode object into field content of type string' },
    { args: { path: 'a.tavi', content: '{"root":{"data":{"text":"overwrite"}}}' }, message: /^this map already exists/ },
    { args: { path: 'a.tavi', content: good, expected_sha256: 'f'.repeat(64) }, message: 'map changed since it was read, re-read and retry' },
  ];
  const vaultBefore = await snapshotTree(vault);
  const outsideBefore = await snapshotTree(outside);
  for (const c of cases) {
    const r = await call('write_map', c.args);
    assert.equal(r.isError, true, `${JSON.stringify(c.args)} was accepted`);
    if (typeof c.message === 'string') assert.equal(r.text, c.message);
    else assert.match(r.text, c.message);
  }
  assert.deepEqual(await snapshotTree(vault), vaultBefore);
  assert.deepEqual(await snapshotTree(outside), outsideBefore);
  assert.equal(existsSync('/etc/x.tavi'), false);
});
