// Transient messages and the conflict prompt, through naive-ui's discrete API so the
// workspace can use them outside any component.
import { computed, h } from 'vue';
import { createDiscreteApi, type ButtonProps } from 'naive-ui';
import { t } from '@/i18n';
import type { ShellApi } from './api';
import { naiveDateLocale, naiveLocale, themeOverrides } from './theme';
import type { ConflictChoice } from './workspace';

let api: ReturnType<typeof makeApi> | null = null;

function makeApi() {
  return createDiscreteApi(['message', 'dialog'], {
    configProviderProps: computed(() => ({
      locale: naiveLocale.value,
      dateLocale: naiveDateLocale.value,
      themeOverrides,
    })),
    messageProviderProps: { max: 4, keepAliveOnHover: true },
  });
}

function discrete() {
  if (!api) api = makeApi();
  return api;
}

export const notify: ShellApi['notify'] = {
  success: (text) => void discrete().message.success(text),
  info: (text) => void discrete().message.info(text),
  warning: (text) => void discrete().message.warning(text, { duration: 5000 }),
  error: (text) => void discrete().message.error(text, { duration: 6000, closable: true }),
};

// A warning that stays until the user closes it.
export function stickyWarning(text: string): void {
  discrete().message.warning(text, { duration: 0, closable: true });
}

// naive-ui passes unknown button props through to the element.
const testid = (id: string) => ({ 'data-testid': id }) as unknown as ButtonProps;

// A warning dialog with two answers; `dismissed` when it is closed without one.
interface Question<T> {
  title: string;
  text: string;
  textId: string;
  positive: { label: string; id: string; value: T };
  negative: { label: string; id: string; value: T };
  dismissed: T;
}

function ask<T>(q: Question<T>): Promise<T> {
  return new Promise((resolve) => {
    let done = false;
    const finish = (v: T) => {
      if (done) return;
      done = true;
      resolve(v);
    };
    discrete().dialog.warning({
      title: q.title,
      content: () => h('div', { 'data-testid': q.textId }, q.text),
      positiveText: q.positive.label,
      negativeText: q.negative.label,
      positiveButtonProps: testid(q.positive.id),
      negativeButtonProps: testid(q.negative.id),
      closable: true,
      maskClosable: true,
      onPositiveClick: () => finish(q.positive.value),
      onNegativeClick: () => finish(q.negative.value),
      onClose: () => finish(q.dismissed),
      onMaskClick: () => finish(q.dismissed),
      onEsc: () => finish(q.dismissed),
      onAfterLeave: () => finish(q.dismissed),
    });
  });
}

export function askConflict(): Promise<ConflictChoice> {
  return ask<ConflictChoice>({
    title: t('confirm.conflictTitle'),
    text: t('confirm.conflictText'),
    textId: 'conflict-text',
    positive: { label: t('confirm.keepMine'), id: 'conflict-keep', value: 'keep' },
    negative: { label: t('confirm.loadDisk'), id: 'conflict-disk', value: 'disk' },
    dismissed: null,
  });
}

// A yes-or-no question; resolves false when the dialog is closed without an answer.
export function askConfirm(o: { title: string; text: string; ok: string; cancel: string; id: string }): Promise<boolean> {
  return ask({
    title: o.title,
    text: o.text,
    textId: `${o.id}-text`,
    positive: { label: o.ok, id: `${o.id}-ok`, value: true },
    negative: { label: o.cancel, id: `${o.id}-cancel`, value: false },
    dismissed: false,
  });
}
