import type { Group } from './group';

const group: Group = {
  'en-US': {
    zoomIn: 'Zoom in',
    zoomOut: 'Zoom out',
    fit: 'Fit to window',
  },
  'zh-CN': {
    zoomIn: '放大',
    zoomOut: '缩小',
    fit: '适应窗口',
  },
};
export default group;
