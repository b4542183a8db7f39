import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBackend } from '@/backend';
import { FakeBackend } from '@/backend/fake';
import { setLocale } from '@/i18n';
import { AIModelsModel, isLocalURL, parseModels, type ModelsView } from '@/settings/models';
import { quotaBarPercent, quotaLine } from '@/settings/quota';

let fake: FakeBackend;
let messages: { kind: string; text: string }[];
const notify = {
  success: (text: string) => messages.push({ kind: 'success', text }),
  error: (text: string) => messages.push({ kind: 'error', text }),
};
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

const view = (): ModelsView => ({
  endpoints: [{ id: 'ep_1', name: 'Local', baseURL: 'http://127.0.0.1:11434/v1', models: ['a'], hasKey: true }],
  cloud: { available: false },
  selected: { endpointId: 'ep_1', model: 'a' },
});

beforeEach(() => {
  setLocale('en-US');
  messages = [];
  fake = new FakeBackend({
    GetAIModels: () => view(),
    GetAIConfig: () => ({ baseURL: 'https://api.example.com/v1', model: 'm', hasKey: false, webSearch: true }),
    SaveAIEndpoint: () => null,
    DeleteAIEndpoint: () => null,
  });
  useBackend(fake);
});
afterEach(() => useBackend(new FakeBackend()));

const callsOf = (name: string) => fake.calls.filter((c) => c.name === name).map((c) => c.args);

describe('endpoint rows', () => {
  it('saves trimmed fields and the models without blank lines', async () => {
    const m = new AIModelsModel(notify, errorText);
    await m.open(false);
    m.addRow();
    const row = m.rows.value[1];
    row.name = '  Hosted ';
    row.baseURL = ' https://api.example.com/v1 ';
    row.apiKey = ' sk-1 ';
    row.modelsText = 'a\n\n b \n';
    await m.saveRow(row, false);
    expect(callsOf('SaveAIEndpoint')).toEqual([['', 'Hosted', 'https://api.example.com/v1', 'sk-1', ['a', 'b']]]);
    expect(messages).toEqual([{ kind: 'success', text: 'Saved' }]);
  });

  it('refuses an empty name or address without calling the backend', async () => {
    const m = new AIModelsModel(notify, errorText);
    await m.open(false);
    m.addRow();
    m.rows.value[1].name = '   ';
    await m.saveRow(m.rows.value[1], false);
    expect(callsOf('SaveAIEndpoint')).toEqual([]);
    expect(messages).toEqual([{ kind: 'error', text: 'Name and base URL are required' }]);
  });

  it('clears the key of the saved address, not of an unsaved edit', async () => {
    const m = new AIModelsModel(notify, errorText);
    await m.open(false);
    const row = m.rows.value[0];
    row.baseURL = 'https://other.example.com/v1';
    row.name = 'Edited';
    await m.clearKey(row, false);
    expect(callsOf('SaveAIEndpoint')).toEqual([['ep_1', 'Local', 'http://127.0.0.1:11434/v1', '-', ['a']]]);
  });

  it('removes an unsaved row without calling the backend, a saved one after the backend', async () => {
    const m = new AIModelsModel(notify, errorText);
    await m.open(false);
    m.addRow({ name: 'Ollama', baseURL: 'http://127.0.0.1:11434/v1' });
    expect(m.rows.value[1].name).toBe('Ollama');
    await m.deleteRow(m.rows.value[1], false);
    expect(callsOf('DeleteAIEndpoint')).toEqual([]);
    expect(m.rows.value.length).toBe(1);
    await m.deleteRow(m.rows.value[0], false);
    expect(callsOf('DeleteAIEndpoint')).toEqual([['ep_1']]);
  });

  it('shows a fetched list or the failure', async () => {
    const m = new AIModelsModel(notify, errorText);
    await m.open(false);
    fake.bindings.set('FetchEndpointModels', () => ['x', 'y']);
    await m.fetchModels(m.rows.value[0]);
    expect(m.rows.value[0].modelsText).toBe('x\ny');
    fake.bindings.set('FetchEndpointModels', () => {
      throw new Error('NETWORK: cannot reach the AI service');
    });
    await m.fetchModels(m.rows.value[0]);
    expect(messages.map((x) => x.text)).toEqual(['Fetched 2 models', 'Fetch failed: NETWORK: cannot reach the AI service']);
    expect(m.rows.value[0].modelsText).toBe('x\ny');
  });
});

describe('web search switch', () => {
  it('stays off and never saves without the right', async () => {
    const m = new AIModelsModel(notify, errorText);
    await m.open(false);
    expect(m.webSearch.value).toBe(false);
  });

  it('saves with the read address and model and an empty key; goes back on failure', async () => {
    const m = new AIModelsModel(notify, errorText);
    await m.open(true);
    expect(m.webSearch.value).toBe(true);
    fake.bindings.set('SaveAIConfig', () => {
      throw new Error('disk full');
    });
    await m.setWebSearch(false);
    expect(callsOf('SaveAIConfig')).toEqual([['https://api.example.com/v1', 'm', '', false]]);
    expect(m.webSearch.value).toBe(true);
    expect(messages).toEqual([{ kind: 'error', text: 'disk full' }]);
  });
});

describe('quota line', () => {
  it.each([
    [{ available: false }, ''],
    [{ available: true, unlimited: true, calls: 12 }, '12 calls this month · unlimited'],
    [{ available: true, unlimited: true }, 'Unlimited'],
    [{ available: true, exhausted: true, limitPeriod: 'month' }, 'Monthly quota used up'],
    [{ available: true, usedPercent: 12.345, calls: 3 }, '12.3% used this month · 3 calls'],
    [{ available: true, usedPercent: 50, reservedPercent: 2.25, paymentTest: true }, '50% used this month · 2.3% includes usage awaiting confirmation · Test entitlement'],
  ])('%j', (v, want) => {
    expect(quotaLine(v, 'en-US')).toBe(want);
  });

  it('names the daily limit with the month and the retry time', () => {
    const line = quotaLine({ available: true, exhausted: true, limitPeriod: 'day', usedPercent: 40, calls: 9, retryAt: 1767225600 }, 'en-US');
    expect(line.startsWith('Daily protection limit reached · 40% used this month · 9 calls · available again ')).toBe(true);
    expect(line).toContain('2026');
    expect(line).toContain('UTC');
  });

  it('fills the bar within 0..100, empty when unlimited', () => {
    expect(quotaBarPercent({ available: true, unlimited: true, usedPercent: 70 })).toBe(0);
    expect(quotaBarPercent({ available: true, usedPercent: 140 })).toBe(100);
    expect(quotaBarPercent({ available: true, usedPercent: -3 })).toBe(0);
    expect(quotaBarPercent({ available: false, usedPercent: 30 })).toBe(0);
  });
});

describe('helpers', () => {
  it('parses models and recognises local addresses', () => {
    expect(parseModels('a\n\n b \n')).toEqual(['a', 'b']);
    expect(isLocalURL('http://127.0.0.1:11434/v1')).toBe(true);
    expect(isLocalURL('http://[::1]:8080')).toBe(true);
    expect(isLocalURL('http://localhost:1234/v1')).toBe(true);
    expect(isLocalURL('https://api.example.com/v1')).toBe(false);
  });
});
