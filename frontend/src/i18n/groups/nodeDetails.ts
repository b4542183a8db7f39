import type { Group } from './group';

// A node's web link and note (node menu and their dialog).
const group: Group = {
  'en-US': {
    webLink: 'Web link…',
    note: 'Note…',
    webTitle: 'Web link',
    webAddress: 'Address (http, https or mailto); leave empty to remove the link',
    webLinkTitle: 'Title (optional)',
    webOnly: 'Only http, https and mailto links are supported',
    noteTitle: 'Note',
  },
  'zh-CN': {
    webLink: '网页链接…',
    note: '备注…',
    webTitle: '网页链接',
    webAddress: '地址（http、https 或 mailto）；留空即删除链接',
    webLinkTitle: '标题（可选）',
    webOnly: '仅支持 http、https 和 mailto 链接',
    noteTitle: '备注',
  },
};
export default group;
