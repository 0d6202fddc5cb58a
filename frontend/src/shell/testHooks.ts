// Hooks for browser tests, present only in builds made with ZV_TEST_HOOKS=1;
// in every other build the flag is false and the code is dropped.
import { emitLocal, invokeCommand, listenEvent } from '../bridge/hostBridge.ts';
import { recordingChunks } from '../replay/testing/generateRecording.ts';

export const TEST_HOOKS: boolean = __ZV_TEST_HOOKS__;

// Opening a recording of this name makes the replay's place throw while rendering.
export const CRASH_FILENAME = '__crash__';

export interface TestHooks {
  openRecording(filename: string): void;
  invokeCommand: typeof invokeCommand;
  listenEvent: typeof listenEvent;
  emitLocal: typeof emitLocal;
  // Makes a test recording inside the page (benchmarks).
  recordingChunks: typeof recordingChunks;
}

declare global {
  interface Window {
    __zvTest?: TestHooks;
  }
}

export function installTestHooks(openRecording: (filename: string) => void): void {
  window.__zvTest = { openRecording, invokeCommand, listenEvent, emitLocal, recordingChunks };
}
