// The cloud quota line and bar of the AI models dialog.
import { t } from '@/i18n';

export interface CloudView {
  available: boolean;
  period?: string;
  limitPeriod?: string;
  usedPercent?: number;
  reservedPercent?: number;
  exhausted?: boolean;
  unlimited?: boolean;
  resetAt?: number;
  retryAt?: number;
  tierId?: number | null;
  tierName?: string;
  pro?: boolean;
  paymentTest?: boolean;
  model?: string;
  calls?: number;
}

export function unavailableCloud(): CloudView {
  return { available: false };
}

function pct(v: number | undefined): string {
  return String(Math.round((v ?? 0) * 10) / 10);
}

// Unix seconds in the interface language, in UTC with the zone name; "" for 0 or a
// time that is not a date.
export function quotaDate(seconds: number | undefined, locale: string): string {
  if (!seconds || !Number.isFinite(seconds)) return '';
  const d = new Date(seconds * 1000);
  if (Number.isNaN(d.getTime())) return '';
  try {
    return new Intl.DateTimeFormat(locale, {
      year: 'numeric',
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
      timeZone: 'UTC',
      timeZoneName: 'short',
    }).format(d);
  } catch {
    return '';
  }
}

export function quotaLine(v: CloudView, locale: string): string {
  if (!v.available) return '';
  const parts: string[] = [];
  const hasCalls = typeof v.calls === 'number';
  const usage = () =>
    hasCalls ? t('aiSettings.usedCalls', { pct: pct(v.usedPercent), n: v.calls }) : t('aiSettings.used', { pct: pct(v.usedPercent) });
  const daily = v.limitPeriod === 'day';
  if (v.unlimited) {
    parts.push(hasCalls ? t('aiSettings.callsUnlimited', { n: v.calls }) : t('aiSettings.unlimited'));
  } else if (v.exhausted && daily) {
    parts.push(t('aiSettings.dailyReached'), usage());
  } else if (v.exhausted) {
    parts.push(t('aiSettings.monthlyUsedUp'));
  } else {
    parts.push(usage());
  }
  const date = daily ? quotaDate(v.retryAt, locale) : quotaDate(v.resetAt, locale);
  if (date) parts.push(daily ? t('aiSettings.availableAgain', { date }) : t('aiSettings.resets', { date }));
  if ((v.reservedPercent ?? 0) > 0) parts.push(t('aiSettings.reserved', { pct: pct(v.reservedPercent) }));
  if (v.paymentTest) parts.push(t('aiSettings.paymentTest'));
  return parts.join(' · ');
}

export function quotaBarPercent(v: CloudView): number {
  if (!v.available || v.unlimited) return 0;
  return Math.min(100, Math.max(0, v.usedPercent ?? 0));
}
