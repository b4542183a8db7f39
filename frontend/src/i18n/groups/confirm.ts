import type { Group } from './group';

const group: Group = {
  'en-US': {
    conflictTitle: 'File conflict',
    conflictText:
      'This file changed on disk while you have unsaved changes. Keeping your changes overwrites the disk version, and the overwritten version is stored in the version history.',
    keepMine: 'Keep my changes',
    loadDisk: 'Load the disk version',
  },
  'zh-CN': {
    conflictTitle: '文件冲突',
    conflictText: '此文件在磁盘上被修改，而你有未保存的更改。保留你的更改会覆盖磁盘版本，被覆盖的版本会保存在版本历史中。',
    keepMine: '保留我的更改',
    loadDisk: '加载磁盘版本',
  },
};
export default group;
