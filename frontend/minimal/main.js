// The minimal built-in page: shows what the backend offers and the open vault, and takes
// part in the close protocol. The full web interface replaces it.
import { call, on, eventsReady } from './backend.js';

const $ = (id) => document.getElementById(id);
const state = { capabilities: null, vaultRoot: '', tree: null, events: [] };

function setStatus(text) {
  $('status').textContent = text;
}

function logEvent(name, values) {
  state.events.push(name);
  const li = document.createElement('li');
  li.textContent = values.length ? `${name} ${JSON.stringify(values)}` : name;
  $('events').appendChild(li);
}

function renderTree(node) {
  const root = $('tree');
  root.replaceChildren();
  const add = (parent, n) => {
    const li = document.createElement('li');
    if (n.isDir) {
      li.textContent = `${n.name}/`;
      li.className = 'dir';
      const ul = document.createElement('ul');
      (n.children || []).forEach((c) => add(ul, c));
      li.appendChild(ul);
    } else {
      const a = document.createElement('a');
      a.href = '#';
      a.textContent = n.name;
      a.addEventListener('click', (e) => {
        e.preventDefault();
        openMap(n.path);
      });
      li.appendChild(a);
    }
    parent.appendChild(li);
  };
  (node && node.children ? node.children : []).forEach((c) => add(root, c));
  if (!root.children.length) {
    const li = document.createElement('li');
    li.textContent = node ? 'This vault has no maps yet.' : 'No vault is open.';
    root.appendChild(li);
  }
}

async function openMap(path) {
  try {
    $('map').textContent = await call('ReadMap', path);
  } catch (e) {
    $('map').textContent = e.message;
  }
}

async function refreshVault() {
  state.vaultRoot = await call('GetVaultRoot');
  $('vault-root').textContent = state.vaultRoot || 'none';
  state.tree = state.vaultRoot ? await call('GetTree') : null;
  renderTree(state.tree);
}

async function openVault(path) {
  try {
    state.tree = await call('OpenVault', path);
    state.vaultRoot = await call('GetVaultRoot');
    $('vault-root').textContent = state.vaultRoot;
    renderTree(state.tree);
    setStatus('Vault opened');
  } catch (e) {
    setStatus(e.message);
  }
}

async function start() {
  on('app:before-close', () => {
    logEvent('app:before-close', []);
    // Nothing here holds unsaved work: agree at once.
    call('ConfirmClose').catch((e) => setStatus(e.message));
  });
  on('desktop:edit', (action) => {
    logEvent('desktop:edit', [action]);
    document.execCommand(action);
  });
  on('vault:tree-changed', () => {
    logEvent('vault:tree-changed', []);
    refreshVault().catch((e) => setStatus(e.message));
  });
  on('vault:file-changed', (path) => logEvent('vault:file-changed', [path]));
  await eventsReady();

  state.capabilities = await call('GetCapabilities');
  if (!state.capabilities || typeof state.capabilities !== 'object') throw new Error('no capability record');
  $('capabilities').textContent = JSON.stringify(state.capabilities, null, 2);
  $('choose').hidden = !state.capabilities.localFileDialogs;
  await refreshVault();

  $('open-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const path = $('vault-path').value.trim();
    if (path) openVault(path);
  });
  $('choose').addEventListener('click', async () => {
    try {
      const dir = await call('SelectVaultDir');
      if (dir) await openVault(dir);
    } catch (e) {
      setStatus(e.message);
    }
  });

  setStatus('Ready');
  // Read by the desktop smoke test.
  window.__tavikState = state;
  document.documentElement.dataset.ready = '1';
}

start().catch((e) => {
  setStatus(`Start-up failed: ${e.message}`);
  document.documentElement.dataset.ready = 'failed';
});
