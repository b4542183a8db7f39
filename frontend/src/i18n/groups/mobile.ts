import type { Group } from './group';

const group: Group = {
  'en-US': { back: 'Back', more: 'More' },
  'zh-CN': { back: '返回', more: '更多' },
};
export default group;
