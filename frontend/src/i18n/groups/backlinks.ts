import type { Group } from './group';

const group: Group = {
  'en-US': {
    refresh: 'Refresh',
    empty: 'No other map links to this one yet',
    failed: 'Failed to load backlinks: {error}',
  },
  'zh-CN': {
    refresh: '刷新',
    empty: '还没有其他导图链接到这里',
    failed: '加载反向链接失败：{error}',
  },
};
export default group;
