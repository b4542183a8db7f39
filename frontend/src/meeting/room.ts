// Room numbers and invite links. A room is nine decimal digits; people read them out in
// groups of three and paste them with spaces or dashes, or paste the whole invite link.
export const ROOM_DIGITS = 9;

const ROOM = /^\d{9}$/;
// A page path ending in meet/ and nine digits, with an optional "/".
const MEET_PATH = /(?:^|\/)meet\/(\d{9})\/?$/;

// What an input field keeps of typed text: digits only, at most nine.
export function roomDigits(input: string): string {
  return input.replace(/\D/g, '').slice(0, ROOM_DIGITS);
}

export function isRoomNumber(v: string): boolean {
  return ROOM.test(v);
}

// "123456789" → "123 456 789".
export function formatRoom(room: string): string {
  return room.replace(/(\d{3})(?=\d)/g, '$1 ');
}

export function inviteLink(origin: string, room: string): string {
  return `${origin.replace(/\/+$/, '')}/meet/${room}`;
}

// The room a page path opens, or null.
export function roomFromPath(path: string): string | null {
  return MEET_PATH.exec(path)?.[1] ?? null;
}

// What the user typed into "join": a room number (spaces and dashes allowed between
// digits) or an invite link. Anything else, including eight or ten digits, is refused
// rather than guessed at.
export function parseJoinInput(input: string): string | null {
  const text = input.trim();
  if (/^[\d\s-]+$/.test(text)) {
    const digits = text.replace(/\D/g, '');
    return isRoomNumber(digits) ? digits : null;
  }
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  return roomFromPath(url.pathname);
}

// What the join field keeps of typed or pasted text: an invite link as it is (it is
// checked on "Join"), anything else reduced to its digits, at most nine.
export function joinFieldValue(input: string): string {
  return /[a-z]:|\//i.test(input) ? input : roomDigits(input);
}
