import type { Group } from './group';

const group: Group = {
  'en-US': {
    account: 'Confirming your account',
    slow: 'Still connecting. You can wait or try again.',
    workspace: 'Restoring your knowledge space',
    failed: 'Your workspace could not be opened. Please try again.',
    retry: 'Try again',
  },
  'zh-CN': {
    account: '正在确认你的账户',
    slow: '仍在连接。你可以继续等待或重试。',
    workspace: '正在恢复你的知识空间',
    failed: '无法打开你的工作区，请重试。',
    retry: '重试',
  },
};
export default group;
