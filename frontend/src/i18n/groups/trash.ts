import type { Group } from './group';

const group: Group = {
  'en-US': {
    title: 'Trash',
    empty: 'Trash is empty',
    hint: 'Deleted maps stay here for 30 days.',
    restore: 'Restore',
    restored: 'Restored to {path}',
    restoreFailed: 'Restore failed: {error}',
    emptyTrash: 'Empty Trash',
    emptyConfirm: 'Permanently delete every map in Trash, with its history? This cannot be undone.',
    emptyConfirmAction: 'Delete permanently',
    emptied: 'Trash emptied',
    emptyFailed: 'Failed to empty Trash: {error}',
    loadFailed: 'Failed to load Trash: {error}',
    deletedAt: 'Deleted {time}',
  },
  'zh-CN': {
    title: '回收站',
    empty: '回收站是空的',
    hint: '删除的导图会在这里保留 30 天。',
    restore: '恢复',
    restored: '已恢复到 {path}',
    restoreFailed: '恢复失败：{error}',
    emptyTrash: '清空回收站',
    emptyConfirm: '永久删除回收站中的所有导图及其历史版本？此操作无法撤销。',
    emptyConfirmAction: '永久删除',
    emptied: '回收站已清空',
    emptyFailed: '清空回收站失败：{error}',
    loadFailed: '加载回收站失败：{error}',
    deletedAt: '删除于 {time}',
  },
};
export default group;
