import { afterEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '@/backend/fake';
import { useBackend } from '@/backend';
import { meetingLink, meetingPath, meetingPlace, openMeetingInBrowser } from '@/meeting/place';

describe('where a meeting runs', () => {
  afterEach(() => useBackend(new FakeBackend()));

  const withWebRTC = { RTCPeerConnection: class {} };
  it.each<[string, boolean, object, string]>([
    ['a browser with WebRTC', false, withWebRTC, 'here'],
    ['a desktop web view that has it', true, withWebRTC, 'here'],
    ['the desktop web view without it', true, {}, 'browser'],
    ['a browser without it', false, {}, 'nowhere'],
    ['a property that is not a constructor', true, { RTCPeerConnection: 'x' }, 'browser'],
  ])('%s', (_n, desktop, g, want) => {
    expect(meetingPlace(desktop, g)).toBe(want);
  });

  it('opens the room, or the meeting screen, through the desktop host', async () => {
    const opened: unknown[] = [];
    const fake = new FakeBackend();
    fake.hostServices.set('OpenInBrowser', (path: unknown) => void opened.push(path));
    useBackend(fake);
    await openMeetingInBrowser('123456789');
    await openMeetingInBrowser();
    await openMeetingInBrowser('12345678');
    expect(opened).toEqual(['/#/meet/123456789', '/#/meet/', '/#/meet/']);
    expect(meetingPath('../../x')).toBe('/#/meet/');
  });

  it.each<[string, { room: string } | null]>([
    ['#/meet/123456789', { room: '123456789' }],
    ['#/meet/123456789/', { room: '123456789' }],
    ['#/meet/', { room: '' }],
    ['#/meet', { room: '' }],
    ['', null],
    ['#/meet/12345678', null],
    ['#/other/meet/123456789', null],
    ['#/meet/123456789x', null],
  ])('reads the meeting the address %j asks for', (hash, want) => {
    expect(meetingLink(hash)).toEqual(want);
  });

  it('each address it opens is one the page reads back', () => {
    for (const room of ['123456789', '']) expect(meetingLink(meetingPath(room).slice(1))).toEqual({ room });
  });
});
