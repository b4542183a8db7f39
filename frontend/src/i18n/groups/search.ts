import type { Group } from './group';

const group: Group = {
  'en-US': {
    title: 'Search',
    placeholder: 'Search all maps',
    results: '{count} results',
    'results#one': '{count} result',
    empty: 'No matching content',
    failed: 'Search failed',
    retry: 'Retry',
    searching: 'Searching…',
  },
  'zh-CN': {
    title: '搜索',
    placeholder: '搜索所有导图',
    results: '{count} 条结果',
    empty: '没有匹配的内容',
    failed: '搜索失败',
    retry: '重试',
    searching: '正在搜索…',
  },
};
export default group;
