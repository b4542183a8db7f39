// The transition gate: actions that change which map is shown or change the vault's
// files run one at a time. An action started while another runs is refused.
import { ref } from 'vue';

export class TransitionGate {
  readonly busy = ref(false);
  private idleWaiters: (() => void)[] = [];

  // Runs `action` if the gate is free; returns { ran: false } without running it otherwise.
  async run<T>(action: () => Promise<T>): Promise<{ ran: true; value: T } | { ran: false }> {
    if (this.busy.value) return { ran: false };
    this.busy.value = true;
    try {
      return { ran: true, value: await action() };
    } finally {
      this.busy.value = false;
      const waiters = this.idleWaiters;
      this.idleWaiters = [];
      for (const w of waiters) w();
    }
  }

  // Resolves when no action runs.
  whenIdle(): Promise<void> {
    if (!this.busy.value) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }
}
