import { describe, expect, it } from 'vitest';
import { PendingInsert } from '@/editor/pendingInsert';

type Key = { key: string; ctrlKey?: boolean; altKey?: boolean; metaKey?: boolean; isComposing?: boolean };

function press(p: PendingInsert, keys: (string | Key)[]): boolean[] {
  return keys.map((k) => {
    const e = typeof k === 'string' ? { key: k } : k;
    return p.take({ ctrlKey: false, altKey: false, metaKey: false, isComposing: false, ...e });
  });
}

describe('keys held between an insert key and the new node editor', () => {
  const cases: { name: string; keys: (string | Key)[]; text: string; enter: boolean; taken?: boolean[] }[] = [
    { name: 'letters and spaces', keys: ['N', 'e', 'w', ' ', 'i', 'd', 'e', 'a'], text: 'New idea', enter: false },
    { name: 'Backspace removes the last character, a whole emoji', keys: ['a', '😀', 'Backspace', 'b', 'c', 'Backspace'], text: 'ab', enter: false },
    { name: 'Backspace with nothing held', keys: ['Backspace', 'x'], text: 'x', enter: false },
    { name: 'Enter completes; later keys are dropped', keys: ['o', 'k', 'Enter', 'z', 'Tab'], text: 'ok', enter: true, taken: [true, true, true, true, true] },
    // Any other key would act on the node the insert came from: held back, typing nothing.
    { name: 'commands are held back', keys: ['a', { key: 'z', ctrlKey: true }, 'Delete', 'ArrowUp', 'Tab', 'b'], text: 'ab', enter: false },
    { name: 'bare modifiers pass', keys: ['Shift', 'A', 'Control'], text: 'A', enter: false, taken: [false, true, false] },
    { name: 'Ctrl+Enter is not the end of the text', keys: ['a', { key: 'Enter', ctrlKey: true }, 'b'], text: 'ab', enter: false },
  ];
  it.each(cases)('$name', ({ keys, text, enter, taken }) => {
    const p = new PendingInsert();
    p.start();
    const got = press(p, keys);
    if (taken) expect(got).toEqual(taken);
    expect(p.finish()).toEqual({ text, enter });
    expect(p.active).toBe(false);
  });

  it('takes nothing when no insert waits, and starts afresh each time', () => {
    const p = new PendingInsert();
    expect(press(p, ['a', 'Enter'])).toEqual([false, false]);
    p.start();
    press(p, ['a', 'Enter']);
    p.start();
    press(p, ['b']);
    expect(p.finish()).toEqual({ text: 'b', enter: false });
    p.start();
    press(p, ['c']);
    p.cancel();
    expect(p.finish()).toEqual({ text: '', enter: false });
  });
});
