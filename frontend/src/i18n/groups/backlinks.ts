import type { Group } from './group';

const group: Group = {
  'en-US': {
    title: 'Maps that mention this',
    empty: 'No other map links to this one yet',
    failed: 'Failed to load backlinks: {error}',
  },
  'zh-CN': {
    title: '提到这里的导图',
    empty: '还没有其他导图链接到这里',
    failed: '加载反向链接失败：{error}',
  },
};
export default group;
