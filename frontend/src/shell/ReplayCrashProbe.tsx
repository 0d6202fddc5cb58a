import { CRASH_FILENAME } from './testHooks.ts';

// Test builds only: fails while rendering when asked to, so that browser
// tests can see the replay view's error card.
export function ReplayCrashProbe({ filename }: { filename: string }) {
  if (filename === CRASH_FILENAME) throw new Error('replay test failure');
  return null;
}
