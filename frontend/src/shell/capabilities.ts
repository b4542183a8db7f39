// The capability record: everything off until the backend says otherwise, so a page that
// runs without a host offers nothing it cannot do.
import type { Capabilities } from '@/backend/records';

export const CAPABILITY_KEYS = [
  'localFileDialogs',
  'vaultSwitching',
  'sharePackages',
  'skinInstall',
  'webSearch',
  'customAIEndpoint',
  'desktopWindow',
  'serverBacked',
  'meeting',
  'guest',
] as const satisfies readonly (keyof Capabilities)[];

export function noCapabilities(): Capabilities {
  return Object.fromEntries(CAPABILITY_KEYS.map((k) => [k, false])) as unknown as Capabilities;
}

// Overlays the backend's answer on the all-off record; only boolean switches count.
export function overlayCapabilities(answer: unknown): Capabilities {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) {
    throw new Error('the capability record is not an object');
  }
  const out = noCapabilities();
  for (const k of CAPABILITY_KEYS) {
    const v = (answer as Record<string, unknown>)[k];
    if (typeof v === 'boolean') out[k] = v;
  }
  return out;
}
