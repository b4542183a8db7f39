import type { Group } from './group';

const group: Group = {
  'en-US': {
    local: 'This computer',
    localLine: 'Maps are saved in a data folder on this computer.',
    serverLine: 'Maps are saved in this space on the server.',
  },
  'zh-CN': {
    local: '本机',
    localLine: '导图保存在这台电脑上的数据文件夹中。',
    serverLine: '导图保存在服务器上的这个空间中。',
  },
};
export default group;
