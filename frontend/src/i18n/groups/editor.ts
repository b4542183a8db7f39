import type { Group } from './group';

const group: Group = {
  'en-US': {
    unableToOpen: 'Unable to open this map',
    retry: 'Retry',
    blocked: 'Applying changes…',
  },
  'zh-CN': {
    unableToOpen: '无法打开此导图',
    retry: '重试',
    blocked: '正在应用修改…',
  },
};
export default group;
