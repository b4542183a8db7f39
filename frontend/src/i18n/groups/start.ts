import type { Group } from './group';

const group: Group = {
  'en-US': {
    tagline: 'Organize lessons, notes and study outlines as mind maps',
    newMap: 'New map',
    fromTemplate: 'Start from a template',
    importFile: 'Import a file',
    noVault: 'Pick a space in the sidebar to start',
    unableToOpen: 'Unable to open this map',
    retry: 'Retry',
  },
  'zh-CN': {
    tagline: '用思维导图整理课程、笔记和复习提纲',
    newMap: '新建导图',
    fromTemplate: '从模板开始',
    importFile: '导入文件',
    noVault: '在侧边栏选择一个空间开始',
    unableToOpen: '无法打开此导图',
    retry: '重试',
  },
};
export default group;
