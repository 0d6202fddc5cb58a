// One load of a recording: subscribes to the four playback events (each
// subscription in place before the next is asked for), only then asks for
// the stream, and feeds what arrives into a fresh replay model.
import {
  closeDevStream,
  invokeCommand,
  isDesktopHost,
  listenEvent,
  type EventHandler,
  type Unsubscribe,
} from '../bridge/hostBridge.ts';
import { rejectionText, ReplayAccumulator, type MissingRange, type ReplayFrame } from './replayModel.ts';

export interface ReplayLoadListener {
  progress(value: number): void;
  complete(entries: ReplayFrame[], missingRanges: MissingRange[]): void;
  fail(text: string): void;
}

export interface ReplayLoad {
  accumulator: ReplayAccumulator;
  // Ends the load: releases its subscriptions (also those still being made),
  // closes a browser-mode stream, and makes its handlers ignore every event.
  stop(): void;
}

export const PLAYBACK_EVENTS = [
  'playback-data-chunk',
  'playback-progress',
  'playback-complete',
  'playback-error',
] as const;

// The load whose stream is the newest one asked for; only it may close the
// browser-mode stream when it stops.
let newestLoad = 0;

export function startReplayLoad(filename: string, listener: ReplayLoadListener): ReplayLoad {
  const accumulator = new ReplayAccumulator();
  const loadId = ++newestLoad;
  const unsubscribes: Unsubscribe[] = [];
  let stopped = false;
  // Events are taken in only between the call and the end of the stream: the
  // events carry no identity of their stream, and anything that arrives before
  // this view asked for its own belongs to an earlier one.
  let requested = false;
  let finished = false;
  const accepting = () => requested && !finished && !stopped;

  const handlers: Record<(typeof PLAYBACK_EVENTS)[number], EventHandler> = {
    'playback-data-chunk': (event) => {
      if (!accepting()) return;
      if (Array.isArray(event.payload)) accumulator.takeChunk(event.payload);
    },
    'playback-progress': (event) => {
      if (!accepting()) return;
      if (typeof event.payload === 'number') listener.progress(event.payload);
    },
    'playback-complete': () => {
      if (!accepting()) return;
      finished = true;
      const { entries, missingRanges } = accumulator.complete();
      listener.complete(entries, missingRanges);
    },
    'playback-error': (event) => {
      if (!accepting()) return;
      finished = true;
      listener.fail(typeof event.payload === 'string' ? event.payload : String(event.payload));
    },
  };

  const failOnce = (error: unknown) => {
    if (stopped || finished) return;
    finished = true;
    listener.fail(rejectionText(error));
  };

  void (async () => {
    for (const name of PLAYBACK_EVENTS) {
      const unsubscribe = await listenEvent(name, handlers[name]);
      if (stopped) {
        // Left while this subscription was being made.
        unsubscribe();
        return;
      }
      unsubscribes.push(unsubscribe);
    }
    requested = true;
    invokeCommand('load_data_stream', { filename }).catch(failOnce);
  })().catch(failOnce);

  return {
    accumulator,
    stop() {
      if (stopped) return;
      stopped = true;
      for (const unsubscribe of unsubscribes.splice(0)) unsubscribe();
      accumulator.release();
      if (requested && loadId === newestLoad && !isDesktopHost()) closeDevStream();
    },
  };
}
