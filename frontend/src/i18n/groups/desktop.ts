import type { Group } from './group';

// The desktop window's own notices and questions.
const group: Group = {
  'en-US': {
    pageRestarted: 'The window stopped unexpectedly and was reloaded. Your open maps are back as last saved.',
    importTitle: 'Import share package',
    importText: 'Import the share package "{name}" into the open vault?',
    importOk: 'Import',
  },
  'zh-CN': {
    pageRestarted: '窗口意外停止并已重新加载。打开的导图已恢复到最后保存的状态。',
    importTitle: '导入分享包',
    importText: '将分享包“{name}”导入到当前打开的库中？',
    importOk: '导入',
  },
};
export default group;
