import type { Group } from './group';

const group: Group = {
  'en-US': {
    switchCancelled: 'Save failed; switch cancelled',
    closeCancelled: 'Save failed; close cancelled',
    createCancelled: 'Save failed; create cancelled',
    renameCancelled: 'Save failed; rename cancelled',
    importCancelled: 'Save failed; import cancelled',
    deleteCancelled: 'Save failed; delete cancelled',
    openCancelled: 'Save failed; opening cancelled',
    saveStateFailed: 'Failed to save workspace state; the current change was applied',
  },
  'zh-CN': {
    switchCancelled: '保存失败，已取消切换',
    closeCancelled: '保存失败，已取消关闭',
    createCancelled: '保存失败，已取消创建',
    renameCancelled: '保存失败，已取消重命名',
    importCancelled: '保存失败，已取消导入',
    deleteCancelled: '保存失败，已取消删除',
    openCancelled: '保存失败，已取消打开',
    saveStateFailed: '工作区状态保存失败；当前更改已生效',
  },
};
export default group;
