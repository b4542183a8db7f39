import type { Group } from './group';

const group: Group = {
  'en-US': { close: 'Close tab', unsaved: 'Unsaved changes', list: 'Open maps' },
  'zh-CN': { close: '关闭标签页', unsaved: '有未保存的更改', list: '已打开的导图' },
};
export default group;
