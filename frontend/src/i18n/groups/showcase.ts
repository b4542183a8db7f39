import type { Group } from './group';

const group: Group = {
  'en-US': {
    title: 'Example library',
    templates: 'Start from a template',
    examples: 'Finished examples',
    examplesHint: 'Complete maps with pictures and sounds, copied into the folder "Examples".',
    add: 'Add',
    addAll: 'Add all examples',
    use: 'Use',
    added: 'Added {count} examples',
    'added#one': 'Added {count} example',
    alreadyThere: 'Already in this space: {count}',
    loadFailed: 'Failed to load the templates: {error}',
    'showcase-app-design': 'App product design',
    'showcase-markov-chain': 'Markov chains',
    'showcase-llm': 'How large language models work',
    'showcase-math': 'A map of mathematics',
  },
  'zh-CN': {
    title: '示例库',
    templates: '从模板开始',
    examples: '完整示例',
    examplesHint: '带图片和声音的完整导图，会复制到“示例”文件夹。',
    add: '添加',
    addAll: '添加全部示例',
    use: '使用',
    added: '已添加 {count} 个示例',
    alreadyThere: '空间中已存在：{count} 个',
    loadFailed: '加载模板失败：{error}',
    'showcase-app-design': 'App 产品设计',
    'showcase-markov-chain': '马尔可夫链',
    'showcase-llm': '大语言模型原理',
    'showcase-math': '数学知识体系',
  },
};
export default group;
