// Start-up: capabilities, then the workspace. (Placeholder until the shell lands.)
import { createApp } from 'vue';
import App from './App.vue';
import { backend } from './backend';
import { t } from './i18n';

declare global {
  interface Window {
    __tavikState?: Record<string, unknown>;
  }
}

async function start() {
  const status = document.getElementById('startup-status')!;
  status.textContent = t('startup.account');
  const capabilities = await backend.call('GetCapabilities');
  if (!capabilities || typeof capabilities !== 'object') throw new Error('no capability record');
  const vaultRoot = await backend.call<string>('GetVaultRoot');
  const tree = vaultRoot ? await backend.call('GetTree') : null;
  createApp(App).mount('#app');
  window.__tavikState = { capabilities, vaultRoot, tree };
  document.getElementById('app')!.removeAttribute('inert');
  document.getElementById('startup-screen')!.remove();
  document.documentElement.dataset.ready = '1';
}

start().catch(() => {
  document.documentElement.dataset.ready = 'failed';
});
