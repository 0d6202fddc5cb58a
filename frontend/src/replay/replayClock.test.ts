import { describe, expect, it, vi } from 'vitest';
import { clockReducer, createClockStore, INITIAL_CLOCK, type ClockAction, type ClockState } from './replayClock.ts';

const H = 3_600_000;
// Three frames: two in the second 09:00:00, one at 09:00:05.
const FRAMES = Float64Array.from([9 * H, 9 * H, 9 * H + 5000]);
const at = (over: Partial<ClockState>): ClockState => ({
  ...INITIAL_CLOCK,
  frameTimeIndex: FRAMES,
  currentTimeMs: 9 * H,
  currentIndex: 1,
  ...over,
});

describe('clock transitions', () => {
  // prettier-ignore
  it.each<[string, ClockState, ClockAction, Partial<ClockState>]>([
    ['a seek keeps playing and shows the last frame of its second', at({ isPlaying: true }), { type: 'seek', time: 9 * H + 4000 }, { currentTimeMs: 9 * H + 4000, currentIndex: 1, isPlaying: true }],
    ['a seek before the first second shows frame 0', at({}), { type: 'seek', time: 8 * H }, { currentTimeMs: 8 * H, currentIndex: 0 }],
    ['a seek without frames shows none', INITIAL_CLOCK, { type: 'seek', time: 10 * H }, { currentTimeMs: 10 * H, currentIndex: -1 }],
    ['a frame step stops and takes the frame\'s second', at({ isPlaying: true, currentTimeMs: 9 * H + 900 }), { type: 'frame', index: 0 }, { currentIndex: 0, currentTimeMs: 9 * H, isPlaying: false }],
    ['a frame step past the end stays on the last frame', at({}), { type: 'frame', index: 7 }, { currentIndex: 2, currentTimeMs: 9 * H + 5000 }],
    ['a frame step before the start stays on the first', at({}), { type: 'frame', index: -1 }, { currentIndex: 0 }],
    ['a tick moves by the elapsed time times the speed', at({ isPlaying: true, playbackSpeed: 10 }), { type: 'tick', elapsedMs: 400 }, { currentTimeMs: 9 * H + 4000, currentIndex: 1, isPlaying: true }],
    ['a tick that reaches 15:30 stops there', at({ isPlaying: true, currentTimeMs: 15.5 * H - 1000, playbackSpeed: 60 }), { type: 'tick', elapsedMs: 100 }, { currentTimeMs: 15.5 * H, currentIndex: 2, isPlaying: false }],
    ['a tick without frames runs the clock', { ...INITIAL_CLOCK, isPlaying: true }, { type: 'tick', elapsedMs: 1000 }, { currentTimeMs: 8 * H + 1000, currentIndex: -1, isPlaying: true }],
    ['play by a function of the previous value', at({}), { type: 'play', playing: (p) => !p }, { isPlaying: true }],
    ['toggle play', at({ isPlaying: true }), { type: 'toggle-play' }, { isPlaying: false }],
    ['speed', at({}), { type: 'speed', speed: 30 }, { playbackSpeed: 30 }],
    ['toggle help', at({}), { type: 'toggle-help' }, { helpOpen: true }],
    ['close help', at({ helpOpen: true }), { type: 'close-help' }, { helpOpen: false }],
    ['opening a recording goes to the last frame of the first second', INITIAL_CLOCK, { type: 'open', frameTimeIndex: FRAMES, firstFrameMs: 9 * H + 300 }, { currentTimeMs: 9 * H + 300, currentIndex: 1, frameTimeIndex: FRAMES }],
    ['opening one without frames shows none at 08:00', INITIAL_CLOCK, { type: 'open', frameTimeIndex: new Float64Array(0), firstFrameMs: null }, { currentTimeMs: 8 * H, currentIndex: -1 }],
    ['a new load forgets the frames and the time but not the speed', at({ playbackSpeed: 5 }), { type: 'reset' }, { currentTimeMs: 8 * H, currentIndex: -1, frameTimeIndex: new Float64Array(0), playbackSpeed: 5 }],
  ])('%s', (_name, state, action, change) => {
    expect(clockReducer(state, action)).toEqual({ ...state, ...change });
  });

  it.each<[string, ClockState, ClockAction]>([
    ['a frame step without frames', INITIAL_CLOCK, { type: 'frame', index: 3 }],
    ['the same speed again', at({ playbackSpeed: 5 }), { type: 'speed', speed: 5 }],
    ['play while playing', at({ isPlaying: true }), { type: 'play', playing: true }],
    ['closing a closed help', at({}), { type: 'close-help' }],
    ['a new load of a view that has none yet', { ...INITIAL_CLOCK, playbackSpeed: 5 }, { type: 'reset' }],
  ])('changes nothing for %s', (_name, state, action) => {
    expect(clockReducer(state, action)).toBe(state);
  });
});

describe('clock store', () => {
  it('builds each step on the one before without a redraw between, and tells only of changes', () => {
    const store = createClockStore(at({ currentIndex: 0 }));
    const listener = vi.fn();
    store.subscribe(listener);
    // A held key: two frame steps before anyone draws.
    for (let i = 0; i < 2; i++) store.dispatch({ type: 'frame', index: store.get().currentIndex + 1 });
    expect(store.get().currentIndex).toBe(2);
    expect(listener).toHaveBeenCalledTimes(2);
    store.dispatch({ type: 'speed', speed: 1 });
    expect(listener).toHaveBeenCalledTimes(2);
  });
});
