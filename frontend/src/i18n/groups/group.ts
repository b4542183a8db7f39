export interface Group {
  'en-US': Record<string, string>;
  'zh-CN': Record<string, string>;
}
