import type { Group } from './group';

const group: Group = {
  'en-US': {
    invalid: 'Invalid map link; open cancelled',
    created: 'Link created',
    openFailed: 'Could not open the link: {error}',
  },
  'zh-CN': {
    invalid: '导图链接无效，已取消打开',
    created: '已创建链接',
    openFailed: '无法打开链接：{error}',
  },
};
export default group;
