import type { Group } from './group';

const group: Group = {
  'en-US': {
    unavailable: 'Skin {id} is unavailable; the default theme was applied.',
    tooManyNodes: 'Too many nodes; the hand-drawn effect has been simplified.',
  },
  'zh-CN': {
    unavailable: '皮肤 {id} 不可用，已使用默认主题。',
    tooManyNodes: '节点过多，手绘效果已简化。',
  },
};
export default group;
