// Where a meeting can run. It needs WebRTC peer connections; the desktop window's web
// view has none, so there the meeting opens in the system browser on the same loopback
// address, signed in by a one-time code the desktop puts in the address it opens.
import { backend } from '@/backend';
import { canRunMeeting } from './peerLinks';
import { isRoomNumber, roomFromPath } from './room';

export type MeetingPlace = 'here' | 'browser' | 'nowhere';

export function meetingPlace(desktopWindow: boolean, g: object = globalThis): MeetingPlace {
  if (canRunMeeting(g)) return 'here';
  return desktopWindow ? 'browser' : 'nowhere';
}

// The page's address for a meeting, as a fragment of its start address (the page's
// files live at "/" only): the room when one is known, else the meeting screen.
export function meetingPath(room = ''): string {
  return isRoomNumber(room) ? `/#/meet/${room}` : '/#/meet/';
}

// The meeting an address asks for: `{room}` ('' for the screen alone), or null.
export function meetingLink(hash: string): { room: string } | null {
  const path = hash.replace(/^#/, '');
  if (path === '/meet' || path === '/meet/') return { room: '' };
  const room = roomFromPath(path);
  return room !== null && path.startsWith('/meet/') ? { room } : null;
}

// Read once at start-up; the fragment is dropped so a reload does not join again.
export function takeMeetingLink(): { room: string } | null {
  const link = meetingLink(location.hash);
  if (link) history.replaceState(history.state, '', location.pathname + location.search);
  return link;
}

export async function openMeetingInBrowser(room = ''): Promise<void> {
  await backend.hostCall('OpenInBrowser', meetingPath(room));
}
