// Requests from AI features for the shell's dialogs (the AI models settings, the cloud
// account to sign in again); the application frame watches the counters.
import { ref } from 'vue';
import type { AIAction } from './errors';

export const aiSettingsRequests = ref(0);
export const signInRequests = ref(0);

// Runs the non-retry actions of an AI error; retrying belongs to the caller.
export function requestAction(a: AIAction): void {
  if (a === 'settings') aiSettingsRequests.value++;
  else if (a === 'signIn') signInRequests.value++;
}
