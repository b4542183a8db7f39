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

export function askConflict(): Promise<ConflictChoice> {
  return new Promise((resolve) => {
    let done = false;
    const finish = (c: ConflictChoice) => {
      if (done) return;
      done = true;
      resolve(c);
    };
    discrete().dialog.warning({
      title: t('confirm.conflictTitle'),
      content: () => h('div', { 'data-testid': 'conflict-text' }, t('confirm.conflictText')),
      positiveText: t('confirm.keepMine'),
      negativeText: t('confirm.loadDisk'),
      positiveButtonProps: testid('conflict-keep'),
      negativeButtonProps: testid('conflict-disk'),
      closable: true,
      maskClosable: true,
      onPositiveClick: () => finish('keep'),
      onNegativeClick: () => finish('disk'),
      onClose: () => finish(null),
      onMaskClick: () => finish(null),
      onEsc: () => finish(null),
      onAfterLeave: () => finish(null),
    });
  });
}

// A yes-or-no question; resolves false when the dialog is closed without an answer.
export function askConfirm(o: { title: string; text: string; ok: string; cancel: string; id: string }): Promise<boolean> {
  return new Promise((resolve) => {
    let done = false;
    const finish = (yes: boolean) => {
      if (done) return;
      done = true;
      resolve(yes);
    };
    discrete().dialog.warning({
      title: o.title,
      content: () => h('div', { 'data-testid': `${o.id}-text` }, o.text),
      positiveText: o.ok,
      negativeText: o.cancel,
      positiveButtonProps: testid(`${o.id}-ok`),
      negativeButtonProps: testid(`${o.id}-cancel`),
      closable: true,
      maskClosable: true,
      onPositiveClick: () => finish(true),
      onNegativeClick: () => finish(false),
      onClose: () => finish(false),
      onMaskClick: () => finish(false),
      onEsc: () => finish(false),
      onAfterLeave: () => finish(false),
    });
  });
}
