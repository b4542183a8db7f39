import type { Group } from './group';

const group: Group = {
  'en-US': {
    zoomIn: 'Zoom in',
    zoomOut: 'Zoom out',
    fit: 'Fit to window',
    reset: 'Actual size (100%)',
    current: 'Zoom {percent}, click for 100%',
  },
  'zh-CN': {
    zoomIn: '放大',
    zoomOut: '缩小',
    fit: '适应窗口',
    reset: '实际大小（100%）',
    current: '缩放 {percent}，点击恢复 100%',
  },
};
export default group;
