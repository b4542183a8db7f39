import type { Group } from './group';

const group: Group = {
  'en-US': {
    ok: 'OK',
    cancel: 'Cancel',
    close: 'Close',
    retry: 'Retry',
    save: 'Save',
    delete: 'Delete',
    rename: 'Rename',
    loading: 'Loading…',
  },
  'zh-CN': {
    ok: '确定',
    cancel: '取消',
    close: '关闭',
    retry: '重试',
    save: '保存',
    delete: '删除',
    rename: '重命名',
    loading: '加载中…',
  },
};
export default group;
