// How a failed AI task is shown: a text for its code and, where the user can do
// something about it, one action.
import { t } from '@/i18n';
import { messageOf } from '@/shell/errors';

export type AIAction = 'settings' | 'retry' | 'signIn';

export interface AIErrorView {
  code: string;
  text: string;
  action: AIAction | null;
}

const CODES = ['AUTH_EXPIRED', 'QUOTA_EXCEEDED', 'UPSTREAM', 'NETWORK', 'TIMEOUT', 'TRUNCATED', 'CONFIG', 'CANCELLED', 'INTERNAL'];
const ACTIONS: Record<string, AIAction> = {
  AUTH_EXPIRED: 'signIn',
  CONFIG: 'settings',
  UPSTREAM: 'retry',
  NETWORK: 'retry',
  TIMEOUT: 'retry',
  TRUNCATED: 'retry',
};

export function aiErrorView(e: unknown): AIErrorView {
  const own = e && typeof e === 'object' ? (e as { code?: unknown }).code : undefined;
  const code = typeof own === 'string' && CODES.includes(own) ? own : 'INTERNAL';
  let text: string;
  if (code === 'INTERNAL') {
    const message = e === undefined || e === null ? '' : messageOf(e);
    text = message ? t('ai.error.INTERNAL', { error: message }) : t('ai.error.INTERNAL_NONE');
  } else {
    text = t(`ai.error.${code}`);
  }
  return { code, text, action: ACTIONS[code] ?? null };
}

export function actionLabel(a: AIAction): string {
  return t(`ai.action.${a}`);
}
