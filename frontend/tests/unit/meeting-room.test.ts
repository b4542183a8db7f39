import { afterEach, describe, expect, it } from 'vitest';
import { BackendError } from '@/backend/errors';
import { setLocale, type Locale } from '@/i18n';
import { meetingErrorText } from '@/meeting/errors';
import { formatRoom, inviteLink, joinFieldValue, parseJoinInput, roomDigits, roomFromPath } from '@/meeting/room';

describe('joining by number or link', () => {
  it.each<[string, string | null]>([
    ['123456789', '123456789'],
    ['  123 456 789 ', '123456789'],
    ['123-456-789', '123456789'],
    ['12345678', null],
    ['1234567890', null],
    ['123456789a', null],
    ['１２３４５６７８９', null],
    ['https://tavik.example/meet/123456789', '123456789'],
    ['http://127.0.0.1:8123/meet/123456789/', '123456789'],
    ['https://x.example/app/meet/123456789?x=1#y', '123456789'],
    ['https://x.example/meet/12345678', null],
    ['https://x.example/meet/123456789/extra', null],
    ['https://x.example/premeet/123456789', null],
    ['javascript:alert(1)//meet/123456789', null],
    ['ftp://x.example/meet/123456789', null],
    ['meet/123456789', null],
    ['', null],
  ])('%j → %j', (input, want) => {
    expect(parseJoinInput(input)).toBe(want);
  });

  it('keeps only nine digits in the input field', () => {
    expect(roomDigits('12a3 45-6789 00')).toBe('123456789');
  });

  // The join field reduces a typed number but must not mangle a pasted link into digits
  // (its port and room would run together).
  it.each([
    ['123 456-789', '123456789'],
    ['12345678901', '123456789'],
    ['abc', ''],
    ['http://127.0.0.1:8123/meet/123456789', 'http://127.0.0.1:8123/meet/123456789'],
    ['x.example/meet/123456789', 'x.example/meet/123456789'],
  ])('join field %j keeps %j', (input, kept) => {
    expect(joinFieldValue(input)).toBe(kept);
  });

  it('opens a room from a page path ending in meet/ and nine digits', () => {
    expect(roomFromPath('/meet/987654321')).toBe('987654321');
    expect(roomFromPath('/meet/987654321/')).toBe('987654321');
    expect(roomFromPath('/meet/98765432')).toBeNull();
    expect(roomFromPath('/')).toBeNull();
  });

  it('shows the number in three groups and builds a link that parses back', () => {
    expect(formatRoom('123456789')).toBe('123 456 789');
    const link = inviteLink('http://127.0.0.1:8123/', '123456789');
    expect(link).toBe('http://127.0.0.1:8123/meet/123456789');
    expect(parseJoinInput(link)).toBe('123456789');
  });
});

describe('meeting error texts', () => {
  afterEach(() => setLocale('en-US'));

  const media = (name: string) => Object.assign(new Error('x'), { name });

  it.each<[string, unknown, boolean, string, string]>([
    ['ROOM_NOT_FOUND', new BackendError('x', 'ROOM_NOT_FOUND'), false, 'This room does not exist or has ended', '该会议不存在或已结束'],
    ['NOT_FOUND', new BackendError('x', 'NOT_FOUND'), false, 'This room does not exist or has ended', '该会议不存在或已结束'],
    ['ROOM_FULL', new BackendError('x', 'ROOM_FULL'), false, 'The room is full. Up to eight people can join.', '会议人数已满，最多八人参加。'],
    ['AUTH_EXPIRED', new BackendError('x', 'AUTH_EXPIRED'), false, 'Sign in to join a meeting', '请登录后加入会议'],
    ['UNAUTHORIZED', new BackendError('x', 'UNAUTHORIZED'), false, 'Sign in to join a meeting', '请登录后加入会议'],
    ['FORBIDDEN', new BackendError('x', 'FORBIDDEN'), true, 'Sign in to join a meeting', '请登录后加入会议'],
    ['DISCONNECTED', new BackendError('x', 'DISCONNECTED'), false, 'The meeting connection was lost', '会议连接已断开'],
    ['a denied camera', media('NotAllowedError'), false, 'Camera or microphone access was denied. You can still listen in.', '摄像头或麦克风权限被拒绝，你仍可以收听。'],
    ['no camera', media('NotFoundError'), false, 'No camera or microphone was found', '未找到摄像头或麦克风'],
    ['anything else on join', new BackendError('boom', 'CONFIG'), false, 'Could not join the meeting. Please try again.', '无法加入会议，请重试。'],
    ['anything else on start', new Error('boom'), true, 'Could not start the meeting. Please try again.', '无法发起会议，请重试。'],
  ])('%s', (_n, err, starting, en, zh) => {
    const text = (l: Locale) => {
      setLocale(l);
      return meetingErrorText(err, starting);
    };
    expect(text('en-US')).toBe(en);
    expect(text('zh-CN')).toBe(zh);
  });
});
