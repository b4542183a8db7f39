import type { Group } from './group';

const group: Group = {
  'en-US': { editor: 'Loading the editor…' },
  'zh-CN': { editor: '正在加载编辑器…' },
};
export default group;
