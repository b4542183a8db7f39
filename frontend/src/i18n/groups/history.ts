import type { Group } from './group';

const group: Group = {
  'en-US': {
    title: 'Version history',
    empty: 'No earlier versions of this map yet',
    restore: 'Restore',
    restoreConfirm: 'Restore the version of {time}? The current content is kept in the history.',
    restored: 'Map restored',
    restoreFailed: 'Restore failed: {error}',
    loadFailed: 'Failed to load the history: {error}',
    size: '{size} KB',
  },
  'zh-CN': {
    title: '历史版本',
    empty: '这个导图还没有早期版本',
    restore: '恢复',
    restoreConfirm: '恢复到 {time} 的版本？当前内容会保留在历史中。',
    restored: '导图已恢复',
    restoreFailed: '恢复失败：{error}',
    loadFailed: '加载历史版本失败：{error}',
    size: '{size} KB',
  },
};
export default group;
