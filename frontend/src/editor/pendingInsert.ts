// Keys typed between a key that inserts a node (Tab, Enter) and the moment the new node's
// text editor opens. On a large map that takes a while; until then the node the insert
// came from is still the selected one, and typing would replace its text. The keys are
// held here and handed to the new node's editor when it opens.
import { typedCharacter } from './keymap';

export type HeldKey = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'isComposing'>;

export interface HeldInput {
  text: string;
  // Enter was pressed: the text is complete and the editor closes again.
  enter: boolean;
}

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

export class PendingInsert {
  private text = '';
  private enter = false;
  active = false;

  start() {
    this.active = true;
    this.text = '';
    this.enter = false;
  }

  // Whether the key is held back from the page. Every key but a bare modifier is: any
  // other would act on the node the insert came from.
  take(e: HeldKey): boolean {
    if (!this.active) return false;
    if (MODIFIERS.has(e.key)) return false;
    // After Enter the text is complete; what follows is dropped rather than aimed at the
    // wrong node.
    if (this.enter) return true;
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey && !e.altKey) {
      this.enter = true;
      return true;
    }
    if (e.key === 'Backspace') {
      this.text = [...this.text].slice(0, -1).join('');
      return true;
    }
    const ch = e.key === ' ' && !e.ctrlKey && !e.metaKey && !e.altKey && !e.isComposing ? ' ' : typedCharacter(e);
    if (ch) this.text += ch;
    return true;
  }

  // Ends the wait and gives what was typed.
  finish(): HeldInput {
    const held = { text: this.text, enter: this.enter };
    this.cancel();
    return held;
  }

  cancel() {
    this.active = false;
    this.text = '';
    this.enter = false;
  }
}
