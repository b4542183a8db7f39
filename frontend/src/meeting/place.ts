// Where a meeting can run. It needs WebRTC peer connections; the desktop window's web
// view has none, so there the meeting opens in the system browser on the same loopback
// address, signed in by a one-time code the desktop puts in the address it opens.
import { backend } from '@/backend';
import { canRunMeeting } from './peerLinks';
import { isRoomNumber } from './room';

export type MeetingPlace = 'here' | 'browser' | 'nowhere';

export function meetingPlace(desktopWindow: boolean, g: object = globalThis): MeetingPlace {
  if (canRunMeeting(g)) return 'here';
  return desktopWindow ? 'browser' : 'nowhere';
}

// The page's address for a meeting: the room's invite path when one is known.
export function meetingPath(room = ''): string {
  return isRoomNumber(room) ? `/meet/${room}` : '/meet/';
}

export async function openMeetingInBrowser(room = ''): Promise<void> {
  await backend.hostCall('OpenInBrowser', meetingPath(room));
}
