import type { Group } from './group';

const group: Group = {
  'en-US': { closeTab: 'Close', closeOthers: 'Close other tabs' },
  'zh-CN': { closeTab: '关闭', closeOthers: '关闭其他标签页' },
};
export default group;
