import type { Group } from './group';

// The outline side panel.
const group: Group = {
  'en-US': {
    title: 'Outline',
    empty: 'Open a map to see its outline',
    locate: 'Show on canvas',
    rename: 'Rename node',
    addChild: 'Add child node',
    addSibling: 'Add sibling node',
    delete: 'Delete node',
    collapse: 'Collapse node',
    expand: 'Expand node',
    newNode: 'New node',
  },
  'zh-CN': {
    title: '大纲',
    empty: '打开一张导图即可查看大纲',
    locate: '在画布上定位',
    rename: '重命名节点',
    addChild: '添加子节点',
    addSibling: '添加同级节点',
    delete: '删除节点',
    collapse: '收起节点',
    expand: '展开节点',
    newNode: '新节点',
  },
};
export default group;
