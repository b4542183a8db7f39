import type { Group } from './group';

const group: Group = {
  'en-US': {
    roomNeedsNineDigits: 'A room number has nine digits',
    errNotFound: 'This room does not exist or has ended',
    errFull: 'The room is full. Up to eight people can join.',
    errSignIn: 'Sign in to join a meeting',
    errMediaDenied: 'Camera or microphone access was denied. You can still listen in.',
    errNoDevice: 'No camera or microphone was found',
    errDisconnected: 'The meeting connection was lost',
    errJoin: 'Could not join the meeting. Please try again.',
    errStart: 'Could not start the meeting. Please try again.',
  },
  'zh-CN': {
    roomNeedsNineDigits: '会议号为九位数字',
    errNotFound: '该会议不存在或已结束',
    errFull: '会议人数已满，最多八人参加。',
    errSignIn: '请登录后加入会议',
    errMediaDenied: '摄像头或麦克风权限被拒绝，你仍可以收听。',
    errNoDevice: '未找到摄像头或麦克风',
    errDisconnected: '会议连接已断开',
    errJoin: '无法加入会议，请重试。',
    errStart: '无法发起会议，请重试。',
  },
};

export default group;
