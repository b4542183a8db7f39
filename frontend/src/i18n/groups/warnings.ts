import type { Group } from './group';

// The "... but file tree refresh failed" warnings, passed by key to setTree.
const group: Group = {
  'en-US': {
    createTree: 'Create completed, but file tree refresh failed',
    renameTree: 'Rename completed, but file tree refresh failed',
    deleteTree: 'Delete completed, but file tree refresh failed',
    importTree: 'Import completed, but file tree refresh failed',
    restoreTree: 'Map restored, but file tree refresh failed',
  },
  'zh-CN': {
    createTree: '已创建，但文件树刷新失败',
    renameTree: '已重命名，但文件树刷新失败',
    deleteTree: '已删除，但文件树刷新失败',
    importTree: '已导入，但文件树刷新失败',
    restoreTree: '导图已恢复，但文件树刷新失败',
  },
};
export default group;
