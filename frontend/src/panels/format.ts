// Dates and sizes as the panels show them, in the interface language.
import { locale } from '@/i18n';

export function formatTime(value: number | string): string {
  const d = typeof value === 'number' ? new Date(value) : new Date(value);
  if (Number.isNaN(d.getTime())) return String(value);
  try {
    return new Intl.DateTimeFormat(locale.value, { dateStyle: 'medium', timeStyle: 'short' }).format(d);
  } catch {
    return d.toLocaleString();
  }
}

export function formatKB(bytes: number): string {
  return (Math.max(0, bytes) / 1024).toFixed(bytes < 10240 ? 1 : 0);
}
