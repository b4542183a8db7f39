// The state behind a PromptDialog: what it asks, and the action its answer runs. The
// dialog closes when the action reports success; otherwise it stays with its error.
import { ref } from 'vue';

export interface PromptRequest {
  title: string;
  label: string;
  value: string;
  confirm: string;
  testid?: string;
  run: (value: string) => Promise<boolean>;
}

export function usePrompt(testid: string) {
  const prompt = ref({
    show: false,
    title: '',
    label: '',
    value: '',
    confirm: '',
    error: '',
    busy: false,
    testid,
    run: (async () => true) as (value: string) => Promise<boolean>,
  });

  function ask(p: PromptRequest) {
    prompt.value = { ...p, testid: p.testid ?? testid, show: true, error: '', busy: false };
  }

  async function submit(value: string) {
    const p = prompt.value;
    if (p.busy) return;
    p.busy = true;
    p.error = '';
    try {
      if (await p.run(value)) p.show = false;
    } finally {
      p.busy = false;
    }
  }

  return { prompt, ask, submit };
}
