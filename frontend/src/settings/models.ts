// The AI models dialog's state and actions: endpoint rows, their keys, the cloud quota,
// the web-search switch, and the vault's own AI settings with the connection test.
import { ref, type Ref } from 'vue';
import { backend } from '@/backend';
import { t } from '@/i18n';
import { unavailableCloud, type CloudView } from './quota';

// The default model service a new row starts with.
export const DEFAULT_BASE_URL = 'https://api.deepseek.com/v1';

// Services people run, offered when adding an endpoint; name and URL stay editable.
export const PRESETS: readonly { id: string; nameKey: string; baseURL: string }[] = [
  { id: 'ollama', nameKey: 'aiSettings.presetOllama', baseURL: 'http://127.0.0.1:11434/v1' },
  { id: 'llamacpp', nameKey: 'aiSettings.presetLlamaCpp', baseURL: 'http://127.0.0.1:8080/v1' },
  { id: 'vllm', nameKey: 'aiSettings.presetVllm', baseURL: 'http://127.0.0.1:8000/v1' },
  { id: 'lmstudio', nameKey: 'aiSettings.presetLmStudio', baseURL: 'http://127.0.0.1:1234/v1' },
  { id: 'deepseek', nameKey: 'aiSettings.presetDeepSeek', baseURL: DEFAULT_BASE_URL },
  { id: 'openai', nameKey: 'aiSettings.presetOpenAI', baseURL: 'https://api.openai.com/v1' },
  { id: 'openrouter', nameKey: 'aiSettings.presetOpenRouter', baseURL: 'https://openrouter.ai/api/v1' },
];

export interface EndpointView {
  id: string;
  name: string;
  baseURL: string;
  models: string[] | null;
  hasKey: boolean;
}
export interface ModelsView {
  endpoints: EndpointView[] | null;
  cloud?: CloudView | null;
  selected?: { endpointId: string; model: string };
}
export interface AIConfigView {
  baseURL: string;
  model: string;
  hasKey: boolean;
  webSearch: boolean;
}

export interface EndpointRow {
  key: number; // for the list only
  id: string;
  name: string;
  baseURL: string;
  modelsText: string;
  apiKey: string;
  hasKey: boolean;
  // As last saved: "Clear key" acts on these, never on unsaved edits.
  saved: { name: string; baseURL: string; models: string[] } | null;
}

export function parseModels(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

// True for a base URL on this computer, where a key is usually not needed.
export function isLocalURL(url: string): boolean {
  try {
    const host = new URL(url.trim()).hostname.replace(/^\[|\]$/g, '').toLowerCase();
    return host === 'localhost' || /^127\./.test(host) || host === '::1';
  } catch {
    return false;
  }
}

let rowKeys = 0;

const CLOUD_ID = '__cloud__';
function selectionKey(endpointId: string, model: string): string {
  return `${endpointId}\n${model}`;
}

export interface Notifier {
  success(text: string): void;
  error(text: string): void;
}

// Bumped after every completed save or delete, so that other screens showing the
// model choice reload it.
export const aiSettingsVersion = ref(0);

export class AIModelsModel {
  readonly rows: Ref<EndpointRow[]> = ref([]);
  readonly cloud: Ref<CloudView> = ref(unavailableCloud());
  readonly webSearch = ref(false);
  // The endpoint and model every AI task uses ("endpointId\nmodel").
  readonly selected = ref('');
  readonly busy = ref(false);
  readonly vault = ref<{ baseURL: string; model: string; apiKey: string; hasKey: boolean } | null>(null);
  readonly testing = ref(false);
  readonly testResult = ref<{ ok: boolean; text: string } | null>(null);
  private config: { baseURL: string; model: string } | null = null;

  constructor(
    private notify: Notifier,
    private errorText: (e: unknown) => string,
  ) {}

  private async run<T>(work: () => Promise<T>): Promise<T> {
    this.busy.value = true;
    try {
      return await work();
    } finally {
      this.busy.value = false;
    }
  }

  // Runs one change; on success the settings version moves on and `done` is shown.
  // False when it failed (the failure is shown).
  private change(call: () => Promise<unknown>, done: string): Promise<boolean> {
    return this.run(async () => {
      try {
        await call();
        aiSettingsVersion.value++;
        this.notify.success(done);
        return true;
      } catch (e) {
        this.notify.error(this.errorText(e));
        return false;
      }
    });
  }

  async open(webSearchAllowed: boolean): Promise<void> {
    try {
      const view = await backend.call<ModelsView>('GetAIModels');
      this.cloud.value = view.cloud ?? unavailableCloud();
      this.selected.value = view.selected ? selectionKey(view.selected.endpointId, view.selected.model) : '';
      this.rows.value = (view.endpoints ?? []).map((e) => ({
        key: ++rowKeys,
        id: e.id,
        name: e.name,
        baseURL: e.baseURL,
        modelsText: (e.models ?? []).join('\n'),
        apiKey: '',
        hasKey: e.hasKey,
        saved: { name: e.name, baseURL: e.baseURL, models: e.models ?? [] },
      }));
    } catch (e) {
      this.notify.error(t('aiSettings.loadFailed', { error: this.errorText(e) }));
    }
    if (this.cloud.value.available) {
      try {
        const q = await backend.call<CloudView>('GetCloudQuota');
        if (q && q.available) this.cloud.value = q;
      } catch {
        // the line from GetAIModels stays
      }
    }
    await this.readConfig(webSearchAllowed);
  }

  // The vault's AI settings: the switch and the vault section show them.
  async readConfig(webSearchAllowed: boolean): Promise<void> {
    try {
      const c = await backend.call<AIConfigView>('GetAIConfig');
      this.config = { baseURL: c.baseURL, model: c.model };
      this.webSearch.value = webSearchAllowed && c.webSearch;
      this.vault.value = { baseURL: c.baseURL, model: c.model, apiKey: '', hasKey: c.hasKey };
    } catch {
      this.config = null;
      this.webSearch.value = false;
      this.vault.value = null;
    }
  }

  // The saved endpoints' models (and the cloud when it can be used) to choose from.
  selectionOptions(): { label: string; value: string }[] {
    const out: { label: string; value: string }[] = [];
    if (this.cloud.value.available) out.push({ label: t('aiSettings.cloudTitle'), value: selectionKey(CLOUD_ID, '') });
    for (const r of this.rows.value) {
      if (!r.id || !r.saved) continue;
      for (const m of r.saved.models) out.push({ label: `${r.saved.name} · ${m}`, value: selectionKey(r.id, m) });
    }
    return out;
  }

  async select(key: string): Promise<void> {
    const [endpointId, model] = key.split('\n');
    const before = this.selected.value;
    this.selected.value = key;
    await this.run(async () => {
      try {
        await backend.call('SelectAIModel', endpointId, model ?? '');
        aiSettingsVersion.value++;
      } catch (e) {
        this.selected.value = before;
        this.notify.error(this.errorText(e));
      }
    });
  }

  async setWebSearch(on: boolean): Promise<void> {
    if (!this.config || this.busy.value) return;
    const before = this.webSearch.value;
    this.webSearch.value = on;
    await this.run(async () => {
      try {
        await backend.call('SaveAIConfig', this.config!.baseURL, this.config!.model, '', on);
        aiSettingsVersion.value++;
      } catch (e) {
        this.webSearch.value = before;
        this.notify.error(this.errorText(e));
      }
    });
  }

  addRow(preset?: { name: string; baseURL: string }): void {
    this.rows.value.push({
      key: ++rowKeys,
      id: '',
      name: preset?.name ?? '',
      baseURL: preset?.baseURL ?? DEFAULT_BASE_URL,
      modelsText: '',
      apiKey: '',
      hasKey: false,
      saved: null,
    });
  }

  async fetchModels(row: EndpointRow): Promise<void> {
    if (!row.id) return;
    await this.run(async () => {
      try {
        const ids = await backend.call<string[] | null>('FetchEndpointModels', row.id);
        row.modelsText = (ids ?? []).join('\n');
        this.notify.success(t('aiSettings.fetched', { n: (ids ?? []).length }));
      } catch (e) {
        this.notify.error(`${t('aiSettings.fetchFailed')}: ${this.errorText(e)}`);
      }
    });
  }

  async clearKey(row: EndpointRow, webSearchAllowed: boolean): Promise<void> {
    if (!row.id || !row.saved) return;
    const s = row.saved;
    const done = await this.change(
      () => backend.call('SaveAIEndpoint', row.id, s.name, s.baseURL, '-', s.models),
      t('aiSettings.keyCleared'),
    );
    if (done) await this.open(webSearchAllowed);
  }

  async deleteRow(row: EndpointRow, webSearchAllowed: boolean): Promise<void> {
    if (!row.id) {
      this.rows.value = this.rows.value.filter((r) => r !== row);
      return;
    }
    const done = await this.change(() => backend.call('DeleteAIEndpoint', row.id), t('aiSettings.deleted'));
    if (done) await this.open(webSearchAllowed);
  }

  async saveRow(row: EndpointRow, webSearchAllowed: boolean): Promise<void> {
    const name = row.name.trim();
    const baseURL = row.baseURL.trim();
    if (!name || !baseURL) {
      this.notify.error(t('aiSettings.required'));
      return;
    }
    const done = await this.change(
      () => backend.call('SaveAIEndpoint', row.id, name, baseURL, row.apiKey.trim(), parseModels(row.modelsText)),
      t('aiSettings.saved'),
    );
    if (done) await this.open(webSearchAllowed);
  }

  async saveVault(webSearchAllowed: boolean): Promise<void> {
    const v = this.vault.value;
    if (!v) return;
    const baseURL = v.baseURL.trim();
    const model = v.model.trim();
    if (!baseURL) {
      this.notify.error(t('aiSettings.required'));
      return;
    }
    const done = await this.change(
      () => backend.call('SaveAIConfig', baseURL, model, v.apiKey.trim(), this.webSearch.value),
      t('aiSettings.saved'),
    );
    if (done) await this.readConfig(webSearchAllowed);
  }

  async testConnection(): Promise<void> {
    this.testing.value = true;
    this.testResult.value = null;
    try {
      await backend.call('TestAIConnection');
      this.testResult.value = { ok: true, text: t('aiSettings.connectionOk') };
    } catch (e) {
      this.testResult.value = { ok: false, text: t('aiSettings.connectionFailed', { error: this.errorText(e) }) };
    } finally {
      this.testing.value = false;
    }
  }
}
