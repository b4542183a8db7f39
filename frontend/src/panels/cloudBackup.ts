// The cloud backup dialog's logic: account status, signing in and registering,
// backing the open vault up, listing and restoring backups, signing out and deleting
// the account. Backup and restore run through the transition gate, so the open map is
// saved first and no other vault change runs meanwhile.
import { ref } from 'vue';
import { backend } from '@/backend';
import { t } from '@/i18n';
import type { ShellApi } from '@/shell/api';

export interface SyncQuota {
  used: number;
  limit: number;
}
export interface SyncStatus {
  loggedIn: boolean;
  serverURL: string;
  email: string;
  number: number;
  quota?: SyncQuota;
  termsVersion: string;
}
export interface VaultInfo {
  name: string;
  size: number;
  version: number;
  updatedAt: number;
}
export interface UnpackResult {
  written: string[] | null;
  deleted: string[] | null;
  backedUp: string[] | null;
  backupDir: string;
}

// The terms version the consent part shows and registration sends.
export const TERMS_VERSION = '2026-10-07';
export type AgeClass = 'adult14' | 'guardian';

const MB = 1048576;

// "used / limit MB" with one decimal each, and the bar's percentage (rounded, at most 100).
export function quotaText(q: SyncQuota): string {
  return `${(q.used / MB).toFixed(1)} / ${(q.limit / MB).toFixed(1)} MB`;
}
export function quotaPercent(q: SyncQuota): number {
  if (q.limit <= 0) return q.used > 0 ? 100 : 0;
  return Math.min(100, Math.round((q.used / q.limit) * 100));
}

// The last element of the vault path, trailing separators ignored.
export function vaultFolderName(root: string): string {
  const trimmed = root.replace(/[\\/]+$/, '');
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

export interface Progress {
  phase: string;
  done: number;
  total: number;
}

type Shell = Pick<ShellApi, 'notify' | 'errorText' | 'transition' | 'reloadTree' | 'vaultRoot'>;

export class CloudBackupModel {
  readonly status = ref<SyncStatus | null>(null);
  readonly vaults = ref<VaultInfo[]>([]);
  readonly target = ref('');
  readonly loading = ref(false);
  readonly loadError = ref('');
  readonly busy = ref(false);
  readonly progress = ref<Progress | null>(null);
  readonly issuedNumber = ref(0);
  readonly defaultServer = ref('');
  private stopProgress: (() => void) | null = null;

  constructor(
    private readonly shell: Shell,
    private readonly confirm: (text: string) => Promise<boolean>,
  ) {}

  // The server the sign-in form uses: the stored one, else the build's default.
  serverFor(typed: string): string {
    if (!this.defaultServer.value) return typed.trim();
    return this.status.value?.serverURL || this.defaultServer.value;
  }

  termsOutdated(): boolean {
    const s = this.status.value;
    return !!s && s.loggedIn && !!s.termsVersion && s.termsVersion !== TERMS_VERSION;
  }

  async open(): Promise<void> {
    this.stopProgress?.();
    this.stopProgress = backend.on('sync:progress', (phase, done, total) => {
      if (this.busy.value) this.progress.value = { phase: String(phase), done: Number(done), total: Number(total) };
    });
    try {
      this.defaultServer.value = await backend.call<string>('SyncDefaultServer');
    } catch {
      this.defaultServer.value = '';
    }
    await this.load();
  }

  close(): void {
    this.stopProgress?.();
    this.stopProgress = null;
  }

  async load(): Promise<void> {
    this.loading.value = true;
    this.loadError.value = '';
    try {
      const s = await backend.call<SyncStatus>('SyncStatus');
      this.status.value = s;
      if (s.loggedIn) {
        const [list, target] = await Promise.allSettled([
          backend.call<{ vaults: VaultInfo[] | null }>('SyncList'),
          this.shell.vaultRoot.value ? backend.call<string>('SyncUploadTarget') : Promise.resolve(''),
        ]);
        this.vaults.value = list.status === 'fulfilled' ? (list.value.vaults ?? []) : [];
        this.target.value = target.status === 'fulfilled' ? target.value : '';
      } else {
        this.vaults.value = [];
        this.target.value = '';
      }
    } catch {
      this.status.value = null;
      this.loadError.value = t('cloud.loadFailed');
    } finally {
      this.loading.value = false;
    }
  }

  private async signIn(call: () => Promise<unknown>, done: string): Promise<boolean> {
    this.busy.value = true;
    try {
      await call();
    } catch (e) {
      this.shell.notify.error(t('cloud.operationFailed', { error: this.shell.errorText(e) }));
      return false;
    } finally {
      this.busy.value = false;
    }
    await this.load();
    this.shell.notify.success(t(done));
    return true;
  }

  async logIn(server: string, account: string, password: string): Promise<boolean> {
    if (!account.trim() || !password) return false;
    return this.signIn(() => backend.call('SyncLogin', this.serverFor(server), account.trim(), password), 'cloud.loggedIn');
  }

  async register(server: string, email: string, password: string, age: AgeClass): Promise<boolean> {
    if (!email.trim() || !password) return false;
    const ok = await this.signIn(
      () => backend.call('SyncRegister', this.serverFor(server), email.trim(), password, age),
      'cloud.registered',
    );
    if (ok) this.issuedNumber.value = this.status.value?.number ?? 0;
    return ok;
  }

  async registerByNumber(server: string, password: string, age: AgeClass): Promise<boolean> {
    if (!password) return false;
    const ok = await this.signIn(
      () => backend.call('SyncRegisterByNumber', this.serverFor(server), password, age),
      'cloud.registered',
    );
    if (ok) this.issuedNumber.value = this.status.value?.number ?? 0;
    return ok;
  }

  // Runs a backup or restore through the gate; the gate's refusal and failures are
  // reported here. Returns the action's value, or undefined.
  private async gated<T>(action: () => Promise<T>): Promise<T | undefined> {
    let ran = false;
    let value: T | undefined;
    let failure: unknown;
    this.busy.value = true;
    this.progress.value = null;
    try {
      await this.shell.transition('import', async () => {
        ran = true;
        try {
          value = await action();
        } catch (e) {
          failure = e;
        }
      });
    } finally {
      this.busy.value = false;
      this.progress.value = null;
    }
    if (!ran) {
      this.shell.notify.warning(t('cloud.gateBusy'));
      return undefined;
    }
    if (failure !== undefined) {
      const text = this.shell.errorText(failure);
      const raw = failure instanceof Error ? failure.message : String(failure);
      if (raw.includes('VERSION_CONFLICT') || text.includes('VERSION_CONFLICT')) {
        this.shell.notify.error(t('cloud.newerBackup'));
      } else {
        this.shell.notify.error(t('cloud.operationFailed', { error: text }));
      }
      return undefined;
    }
    return value;
  }

  async backUp(): Promise<boolean> {
    let target: string;
    try {
      target = await backend.call<string>('SyncUploadTarget');
    } catch (e) {
      this.shell.notify.error(t('cloud.operationFailed', { error: this.shell.errorText(e) }));
      return false;
    }
    const dir = vaultFolderName(this.shell.vaultRoot.value);
    if (target && target !== dir) {
      if (!(await this.confirm(t('cloud.linkedConfirm', { remote: target, dir })))) return false;
    }
    const info = await this.gated(() => backend.call<VaultInfo>('SyncUpload'));
    if (!info) return false;
    this.shell.notify.success(t('cloud.backedUp', { version: info.version }));
    await this.load();
    return true;
  }

  async restore(name: string): Promise<UnpackResult | null> {
    if (!(await this.confirm(t('cloud.restoreConfirm', { name })))) return null;
    const r = await this.gated(() => backend.call<UnpackResult>('SyncDownload', name));
    if (!r) return null;
    const written = r.written?.length ?? 0;
    const deleted = r.deleted?.length ?? 0;
    const backedUp = r.backedUp?.length ?? 0;
    if (backedUp > 0) {
      this.shell.notify.success(t('cloud.restored', { name, written, deleted, backedUp, backupDir: r.backupDir }));
    } else {
      this.shell.notify.success(t('cloud.restoredNoBackup', { name, written, deleted }));
    }
    await this.shell.reloadTree();
    await this.load();
    return r;
  }

  async logOut(): Promise<void> {
    this.busy.value = true;
    try {
      await backend.call('SyncLogout');
    } catch (e) {
      this.shell.notify.error(t('cloud.operationFailed', { error: this.shell.errorText(e) }));
    } finally {
      this.busy.value = false;
    }
    this.issuedNumber.value = 0;
    await this.load();
  }

  async deleteAccount(password: string): Promise<boolean> {
    this.busy.value = true;
    try {
      await backend.call('SyncDeleteAccount', password);
    } catch (e) {
      this.shell.notify.error(t('cloud.deleteFailed', { error: this.shell.errorText(e) }));
      return false;
    } finally {
      this.busy.value = false;
    }
    this.shell.notify.success(t('cloud.accountDeleted'));
    this.issuedNumber.value = 0;
    await this.load();
    return true;
  }

  progressText(): string {
    const p = this.progress.value;
    if (!p) return '';
    const phase = t(
      { pack: 'cloud.phasePack', upload: 'cloud.phaseUpload', download: 'cloud.phaseDownload', restore: 'cloud.phaseRestore' }[
        p.phase
      ] ?? 'cloud.phaseUpload',
    );
    const done = (p.done / MB).toFixed(1);
    if (p.total > 0) return t('cloud.progress', { phase, done, total: (p.total / MB).toFixed(1) });
    return t('cloud.progressUnknown', { phase, done });
  }
}
