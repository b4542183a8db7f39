// The vault settings record as GetSettings returns it and SaveSettings takes it back whole.
export interface AppSettings {
  version: number;
  theme: { template: string; config: Record<string, unknown> };
  layout: string;
  locale: string;
  panelWidth: number;
  shortcuts: Record<string, string>;
  maxNodeCacheCount: number;
  [key: string]: unknown;
}

export function isSettings(v: unknown): v is AppSettings {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}
