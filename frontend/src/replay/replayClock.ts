// The replay clock's state and every change to it, as one pure reducer over
// the clock's rules, and the small store the replay view keeps it in.
import { SESSION_START_MS } from '../market/marketHelpers.ts';
import { clockStep, frameIndexAt, type KeyAction } from './playbackClock.ts';

export interface ClockState {
  // Milliseconds after local midnight, not rounded.
  currentTimeMs: number;
  // The position of the frame shown; -1 = none.
  currentIndex: number;
  isPlaying: boolean;
  playbackSpeed: number;
  helpOpen: boolean;
  // The second of each frame, in order (buildFrameTimeIndex).
  frameTimeIndex: Float64Array;
}

export type ClockAction =
  | KeyAction
  // A recording starts loading: no frames, 08:00.
  | { type: 'reset' }
  // The frames are published; the replay opens at the first frame's time.
  | { type: 'open'; frameTimeIndex: Float64Array; firstFrameMs: number | null }
  // One step of the running clock, by the real time elapsed since the last.
  | { type: 'tick'; elapsedMs: number }
  | { type: 'play'; playing: boolean | ((playing: boolean) => boolean) }
  | { type: 'close-help' };

export const INITIAL_CLOCK: ClockState = {
  currentTimeMs: SESSION_START_MS,
  currentIndex: -1,
  isPlaying: false,
  playbackSpeed: 1,
  helpOpen: false,
  frameTimeIndex: new Float64Array(0),
};

// Moves the clock to a time of day and the frame shown there; playing goes on.
function seek(state: ClockState, time: number): ClockState {
  return { ...state, currentTimeMs: time, currentIndex: frameIndexAt(state.frameTimeIndex, time) };
}

// Where an action plainly changes nothing (a speed or a play state it already
// has, a frame step without frames), the state comes back as it was given, so
// nothing is drawn again for it.
export function clockReducer(state: ClockState, action: ClockAction): ClockState {
  switch (action.type) {
    case 'reset':
      if (state.currentIndex === -1 && state.currentTimeMs === SESSION_START_MS && state.frameTimeIndex.length === 0) {
        return state;
      }
      return {
        ...state,
        currentTimeMs: SESSION_START_MS,
        currentIndex: -1,
        frameTimeIndex: INITIAL_CLOCK.frameTimeIndex,
      };
    case 'open': {
      const { frameTimeIndex, firstFrameMs } = action;
      if (frameTimeIndex.length === 0 || firstFrameMs === null) return { ...state, frameTimeIndex, currentIndex: -1 };
      return seek({ ...state, frameTimeIndex }, firstFrameMs);
    }
    case 'tick': {
      const { time, stop } = clockStep(state.currentTimeMs, action.elapsedMs, state.playbackSpeed);
      return seek(stop ? { ...state, isPlaying: false } : state, time);
    }
    case 'seek':
      return seek(state, action.time);
    case 'frame': {
      // Stepping frames stops the clock; the time becomes the frame's second.
      const index = state.frameTimeIndex;
      if (index.length === 0) return state;
      const i = Math.min(Math.max(action.index, 0), index.length - 1);
      return { ...state, isPlaying: false, currentIndex: i, currentTimeMs: index[i] };
    }
    case 'play': {
      const playing = typeof action.playing === 'function' ? action.playing(state.isPlaying) : action.playing;
      return playing === state.isPlaying ? state : { ...state, isPlaying: playing };
    }
    case 'toggle-play':
      return { ...state, isPlaying: !state.isPlaying };
    case 'speed':
      return action.speed === state.playbackSpeed ? state : { ...state, playbackSpeed: action.speed };
    case 'toggle-help':
      return { ...state, helpOpen: !state.helpOpen };
    case 'close-help':
      return state.helpOpen ? { ...state, helpOpen: false } : state;
  }
}

export interface ClockStore {
  get: () => ClockState;
  subscribe: (listener: () => void) => () => void;
  dispatch: (action: ClockAction) => void;
}

// The clock's one copy of its state. A dispatch changes it at once, so the
// timer and the key handler, which read it through `get`, build each step on
// the one before even when several come before the next redraw (a held key
// repeats faster than the page draws).
export function createClockStore(initial: ClockState = INITIAL_CLOCK): ClockStore {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    dispatch(action) {
      const next = clockReducer(state, action);
      if (next === state) return;
      state = next;
      for (const listener of listeners) listener();
    },
  };
}
