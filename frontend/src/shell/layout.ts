// Window size classes and what they decide about the layout.
import { computed, onBeforeUnmount, onMounted, ref, type ComputedRef } from 'vue';

export type Tier = 'xs' | 'sm' | 'md' | 'lg';

export const SIDEBAR_WIDTH = 260;
export const PANEL_DEFAULT = 380;
export const PANEL_MIN = 260;
export const PANEL_MIN_CHAT = 360;
export const PANEL_MAX_SHARE = 0.62;
// The stored width is refused by the backend above this.
export const PANEL_STORE_MAX = 1200;
// Chat beside the canvas must leave at least this much canvas.
export const CANVAS_MIN_BESIDE_CHAT = 880;

export function tierOf(width: number): Tier {
  if (width < 600) return 'xs';
  if (width < 840) return 'sm';
  if (width < 1200) return 'md';
  return 'lg';
}

export function isShort(height: number): boolean {
  return height < 480;
}

export interface LayoutFacts {
  width: number;
  height: number;
  coarse: boolean;
}

export interface LayoutClass {
  tier: Tier;
  short: boolean;
  handheld: boolean;
  touch: boolean;
  docked: boolean;
}

export function classify({ width, height, coarse }: LayoutFacts): LayoutClass {
  const tier = tierOf(width);
  const short = isShort(height);
  const handheld = tier === 'xs' || short;
  return {
    tier,
    short,
    handheld,
    touch: handheld || (coarse && width < 1400),
    docked: !handheld && (tier === 'md' || tier === 'lg'),
  };
}

// The right panel's width bounds for a window width.
export function clampPanelWidth(width: number, windowWidth: number, chat: boolean): number {
  const min = chat ? PANEL_MIN_CHAT : PANEL_MIN;
  const max = Math.max(min, Math.floor(windowWidth * PANEL_MAX_SHARE));
  return Math.round(Math.min(max, Math.max(min, width)));
}

// Whether the right panel covers the whole main area (with a back button) instead of
// standing beside the canvas.
export function panelCovers(c: LayoutClass, windowWidth: number, panelWidth: number, chat: boolean): boolean {
  if (c.handheld || c.tier === 'sm') return true;
  if (!chat) return false;
  const sidebar = c.docked ? SIDEBAR_WIDTH : 0;
  return windowWidth - sidebar - panelWidth < CANVAS_MIN_BESIDE_CHAT;
}

// Reactive window facts for components.
export function useWindowLayout(): { facts: ReturnType<typeof ref<LayoutFacts>>; layout: ComputedRef<LayoutClass> } {
  const read = (): LayoutFacts => ({
    width: window.innerWidth,
    height: window.innerHeight,
    coarse: typeof window.matchMedia === 'function' && window.matchMedia('(pointer: coarse)').matches,
  });
  const facts = ref<LayoutFacts>(read());
  const update = () => {
    facts.value = read();
  };
  onMounted(() => window.addEventListener('resize', update));
  onBeforeUnmount(() => window.removeEventListener('resize', update));
  const layout = computed(() => classify(facts.value!));
  return { facts, layout };
}
