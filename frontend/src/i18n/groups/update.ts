import type { Group } from './group';

const group: Group = {
  'en-US': {
    title: 'tavik {version} is available',
    text: 'A newer desktop version is ready to download.',
    download: 'Download',
    later: 'Not now',
  },
  'zh-CN': {
    title: 'tavik {version} 已发布',
    text: '新版桌面程序已可下载。',
    download: '下载',
    later: '暂不',
  },
};
export default group;
