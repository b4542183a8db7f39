// Where the meeting screen gets its peer connections. A page without WebRTC (the desktop
// window) meets through the relay alone: chat, whiteboard and the member list work, and
// no offer is made (rejected offers and answers are skipped by the session).
import { canRunMeeting, WebRtcPeerLinks } from './peerLinks';
import type { PeerLinks } from './session';

export function createPeerLinks(): PeerLinks {
  if (canRunMeeting()) return new WebRtcPeerLinks();
  const noMedia = () => Promise.reject(new Error('no media connections in this build'));
  return {
    create: () => undefined,
    offer: noMedia,
    answer: noMedia,
    acceptAnswer: noMedia,
    addIce: noMedia,
    close: () => undefined,
    closeAll: () => undefined,
  };
}
