import type { Group } from './group';

const group: Group = {
  'en-US': {
    mic: 'Microphone',
    camera: 'Camera',
    screen: 'Share screen',
    you: 'You',
    noVideo: 'No video',
    needsBrowser: 'Audio, video and screen sharing need a web browser: this window cannot make the connections.',
    openInBrowser: 'Open in browser',
    openedInBrowser: 'The meeting opened in your browser.',
    openFailed: 'Could not open the browser',
    unsupported: 'This browser cannot carry audio or video. Chat and whiteboard still work.',
  },
  'zh-CN': {
    mic: '麦克风',
    camera: '摄像头',
    screen: '共享屏幕',
    you: '我',
    noVideo: '无视频',
    needsBrowser: '语音、视频和屏幕共享需要在浏览器中进行：此窗口无法建立连接。',
    openInBrowser: '在浏览器中打开',
    openedInBrowser: '会议已在浏览器中打开。',
    openFailed: '无法打开浏览器',
    unsupported: '此浏览器不支持语音和视频，聊天和白板仍可使用。',
  },
};

export default group;
