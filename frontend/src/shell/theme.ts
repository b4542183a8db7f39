// Colours and fonts shared by the page's style sheet and naive-ui's components.
import { computed } from 'vue';
import { dateEnUS, dateZhCN, enUS, zhCN, type GlobalThemeOverrides } from 'naive-ui';
import { locale } from '@/i18n';

// Fonts present on common Linux desktops first (Noto Sans CJK SC from fonts-noto-cjk for
// Chinese), then the usual Windows and macOS faces, then the generic family.
export const UI_FONT =
  '"Noto Sans", "Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", "DejaVu Sans", "Liberation Sans", "Segoe UI", "Microsoft YaHei", "PingFang SC", system-ui, sans-serif';
export const MONO_FONT = '"Noto Sans Mono", "Noto Sans Mono CJK SC", "DejaVu Sans Mono", "Liberation Mono", Consolas, monospace';

export const themeOverrides: GlobalThemeOverrides = {
  common: {
    primaryColor: '#3b6ea8',
    primaryColorHover: '#4a7fba',
    primaryColorPressed: '#2f5b8c',
    primaryColorSuppl: '#4a7fba',
    fontFamily: UI_FONT,
    fontFamilyMono: MONO_FONT,
    borderRadius: '6px',
  },
};

export const naiveLocale = computed(() => (locale.value === 'zh-CN' ? zhCN : enUS));
export const naiveDateLocale = computed(() => (locale.value === 'zh-CN' ? dateZhCN : dateEnUS));
