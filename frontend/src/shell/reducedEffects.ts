// Reduced effects: "on", "off", or "auto" (the default), where the system's reduced-motion
// wish or a slow page turns them on. The class `reduced-effects` on the document switches
// the style sheet's animations off.
import { ref } from 'vue';

export type EffectsSetting = 'auto' | 'on' | 'off';
export const EFFECTS_KEY = 'tavik.reducedEffects';
export const MEASURE_DELAY_MS = 2500;
export const MEASURE_FRAMES = 50;
export const SLOW_MEDIAN_MS = 28;

export const effectsSetting = ref<EffectsSetting>('auto');
export const reducedEffects = ref(false);
let systemWish = false;
let slow = false;

export function readEffectsSetting(storage: Pick<Storage, 'getItem'>): EffectsSetting {
  try {
    const v = storage.getItem(EFFECTS_KEY);
    return v === 'on' || v === 'off' ? v : 'auto';
  } catch {
    return 'auto';
  }
}

export function median(values: number[]): number {
  if (values.length === 0) return 0;
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

// Intervals between consecutive frame times.
export function frameIntervals(times: number[]): number[] {
  const out: number[] = [];
  for (let i = 1; i < times.length; i++) out.push(times[i] - times[i - 1]);
  return out;
}

export function isSlow(times: number[]): boolean {
  return median(frameIntervals(times)) > SLOW_MEDIAN_MS;
}

function apply(): void {
  const s = effectsSetting.value;
  reducedEffects.value = s === 'on' || (s === 'auto' && (systemWish || slow));
  document.documentElement.classList.toggle('reduced-effects', reducedEffects.value);
}

export function setEffectsSetting(s: EffectsSetting): void {
  effectsSetting.value = s;
  try {
    localStorage.setItem(EFFECTS_KEY, s);
  } catch {
    // the choice then lasts for this page only
  }
  apply();
}

function measure(): void {
  const times: number[] = [];
  const step = (ts: number) => {
    times.push(ts);
    // 50 intervals need 51 frame times.
    if (times.length <= MEASURE_FRAMES) requestAnimationFrame(step);
    else {
      slow = isSlow(times);
      apply();
    }
  };
  requestAnimationFrame(step);
}

export function installReducedEffects(): void {
  effectsSetting.value = readEffectsSetting(localStorage);
  if (typeof window.matchMedia === 'function') {
    const mq = window.matchMedia('(prefers-reduced-motion: reduce)');
    systemWish = mq.matches;
    mq.addEventListener?.('change', (e) => {
      systemWish = e.matches;
      apply();
    });
  }
  apply();
  setTimeout(measure, MEASURE_DELAY_MS);
}
