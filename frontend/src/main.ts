// Start-up: language and helpers, the capability record, then the workspace; the start-up
// screen leaves once the active map's editor has settled.
import { createApp, watch, watchEffect } from 'vue';
import App from './App.vue';
import { backend } from './backend';
import { chooseLanguage, locale, setLocale } from './i18n';
import { overlayCapabilities } from './shell/capabilities';
import { systemClipboard } from './editor/clipboard';
import { installEditCommands } from './shell/editCommands';
import { installReducedEffects } from './shell/reducedEffects';
import { StartupScreen } from './shell/startup';
import { sendUsage, type UsageEvent } from './shell/telemetry';
import { installLongPress } from './shell/touch';
import { installDesktopRequests } from './shell/desktopRequests';
import { askConfirm, askConflict, notify, stickyWarning } from './shell/ui';
import { checkForUpdate } from './shell/update';
import { Workspace, workspaceKey } from './shell/workspace';
import { t } from './i18n';
import './styles/main.css';

declare global {
  interface Window {
    __tavikState?: Record<string, unknown>;
  }
}

const EDITOR_PRELOAD_MS = 4000;

function usage(name: UsageEvent): void {
  void sendUsage(name, { base: __TAVIK_TELEMETRY_URL__, fetch: window.fetch.bind(window), storage: localStorage });
}

// Start-up steps as performance marks, which the desktop bench reads.
function mark(step: string): void {
  performance.mark?.(`tavik:${step}`);
}

async function start(): Promise<void> {
  mark('script');
  installLongPress();
  installReducedEffects();
  setLocale(chooseLanguage(navigator.languages?.length ? navigator.languages : [navigator.language ?? '']));

  const screen = new StartupScreen();
  watch(locale, () => screen.refresh());
  screen.status('startup.account');

  const workspace = new Workspace({
    notify,
    askConflict,
    usage,
    preloadEditor: () => void import('@/editor/MapEditor.vue').catch(() => {}),
  });
  try {
    workspace.capabilities.value = overlayCapabilities(await backend.call('GetCapabilities'));
    // Web search and meetings follow the signed-in account's rights: signing in or out
    // changes what the menus offer without a restart.
    backend.on('account:changed', () => {
      backend.call('GetCapabilities').then(
        (c) => (workspace.capabilities.value = overlayCapabilities(c)),
        () => undefined,
      );
    });
    screen.status('startup.workspace');
    const app = createApp(App);
    app.provide(workspaceKey, workspace);
    app.mount('#app');
    usage('app_open');
    await workspace.start();
    mark('bindings');
  } catch (e) {
    console.error('start-up failed:', e);
    screen.fail();
    return;
  }

  // What the desktop smoke test and the browser tests read.
  watchEffect(() => {
    window.__tavikState = JSON.parse(
      JSON.stringify({
        capabilities: workspace.capabilities.value,
        vaultRoot: workspace.vaultRoot.value,
        tree: workspace.tree.value,
        tabs: workspace.tabs.value,
        active: workspace.active.value,
      }),
    );
  });

  installEditCommands({
    surface: () => workspace.activeSurface(),
    canvasRoot: () => document.querySelector('[data-canvas-root]'),
    openSearch: () => {
      workspace.searchRequests.value++;
    },
    clipboard: systemClipboard(() => workspace.capabilities.value.desktopWindow),
    clipboardFailed: (what) => notify.error(what === 'write' ? t('errors.CLIPBOARD_WRITE') : t('messages.clipboardRead')),
  });
  window.addEventListener('pagehide', () => workspace.saveOnUnload());
  installDesktopRequests(workspace.api(), {
    notice: stickyWarning,
    confirmImport: (name) =>
      askConfirm({
        id: 'import-pack',
        title: t('desktop.importTitle'),
        text: t('desktop.importText', { name }),
        ok: t('desktop.importOk'),
        cancel: t('common.cancel'),
      }),
    confirmAbandon: (error) =>
      askConfirm({
        id: 'abandon-restore',
        title: t('space.abandonTitle'),
        text: `${t('space.abandonText')} (${error})`,
        ok: t('space.abandonAction'),
        cancel: t('common.cancel'),
      }),
  });

  await workspace.editorSettled();
  mark('settled');
  await screen.leave();
  mark('ready');

  setTimeout(() => void import('@/editor/MapEditor.vue').catch(() => {}), EDITOR_PRELOAD_MS);
  void checkForUpdate({ base: __TAVIK_UPDATE_URL__, fetch: window.fetch.bind(window), storage: localStorage }).then((offer) => {
    workspace.updateOffer.value = offer;
  });
}

void start();
