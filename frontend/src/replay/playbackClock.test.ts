import { describe, expect, it } from 'vitest';
import {
  clockStep,
  crowdedLabels,
  frameIndexAt,
  keyAction,
  stepSpeed,
  timelinePercent,
  type KeyState,
} from './playbackClock.ts';

const state: KeyState = {
  helpOpen: false,
  currentTimeMs: 36_000_000,
  currentIndex: 5,
  totalEntries: 10,
  playbackSpeed: 5,
};
const press = (key: string, code = '', over: Partial<KeyState> = {}) => keyAction({ key, code }, { ...state, ...over });

describe('clock', () => {
  it.each([
    ['one second at 60x', 36_000_000, 1000, 60, { time: 36_060_000, stop: false }],
    ['a tick late by 300 ms', 36_000_000, 400, 10, { time: 36_004_000, stop: false }],
    ['up to 15:30', 55_799_000, 100, 60, { time: 55_800_000, stop: true }],
    ['from 15:30', 55_800_000, 100, 1, { time: 55_800_000, stop: true }],
  ])('%s', (_name, now, elapsed, speed, step) => {
    expect(clockStep(now, elapsed, speed)).toEqual(step);
  });

  it('shows the first frame before the first second and nothing without frames', () => {
    const index = Float64Array.from([1000, 2000]);
    expect([frameIndexAt(index, 0), frameIndexAt(index, 1500), frameIndexAt(index, 9e9)]).toEqual([0, 0, 1]);
    expect(frameIndexAt(new Float64Array(0), 5)).toBe(-1);
  });

  it('steps speeds within the table', () => {
    expect([stepSpeed(60, 1), stepSpeed(30, 1), stepSpeed(1, -1), stepSpeed(2, -1)]).toEqual([60, 60, 1, 1]);
  });

  // Each label's left and right edges, one after the other.
  it.each([
    ['all apart', [0, 20, 30, 50, 60, 80], [], []],
    ['the inner one gives way to the end after it', [0, 20, 30, 50, 52, 70], [], [1]],
    ['the inner one gives way to the end before it', [0, 20, 24, 40, 50, 70, 90, 100], [], [1]],
    ['of two inner ones the later gives way', [0, 20, 30, 45, 48, 60, 90, 100], [], [2]],
    ['one named first keeps its room', [0, 20, 28, 40, 44, 60, 90, 100], [2], [1]],
    ['a label given way leaves room for the next', [0, 20, 22, 40, 30, 42, 50, 60], [], [1]],
    ['the ends stay however close', [0, 20, 10, 30], [], []],
  ])('time line labels: %s', (_name, edges, first, hidden) => {
    const boxes = edges.filter((_, i) => i % 2 === 0).map((left, i) => [left, edges[2 * i + 1]] as const);
    expect([...crowdedLabels(boxes, 6, first)]).toEqual(hidden);
  });

  it('places times on the line from 08:00 to 15:30', () => {
    expect([timelinePercent(28_800_000), timelinePercent(55_800_000), timelinePercent(32_400_000)]).toEqual([
      0,
      100,
      (3_600_000 / 27_000_000) * 100,
    ]);
  });
});

describe('keys', () => {
  it.each([
    ['?', '', { action: { type: 'toggle-help' }, preventDefault: false }],
    [' ', 'Space', { action: { type: 'toggle-play' }, preventDefault: true }],
    ['ArrowRight', 'ArrowRight', { action: { type: 'seek', time: 36_010_000 }, preventDefault: false }],
    ['ArrowLeft', 'ArrowLeft', { action: { type: 'seek', time: 35_990_000 }, preventDefault: false }],
    [',', 'Comma', { action: { type: 'frame', index: 4 }, preventDefault: true }],
    ['.', 'Period', { action: { type: 'frame', index: 6 }, preventDefault: true }],
    ['Home', 'Home', { action: { type: 'frame', index: 0 }, preventDefault: true }],
    ['End', 'End', { action: { type: 'frame', index: 9 }, preventDefault: true }],
    ['2', 'Digit2', { action: { type: 'speed', speed: 2 }, preventDefault: false }],
    ['+', 'Equal', { action: { type: 'speed', speed: 10 }, preventDefault: false }],
    ['=', 'Equal', { action: { type: 'speed', speed: 10 }, preventDefault: false }],
    ['-', 'Minus', { action: { type: 'speed', speed: 2 }, preventDefault: false }],
    ['3', 'Digit3', null],
    ['a', 'KeyA', null],
  ])('%s', (key, code, result) => {
    expect(press(key, code)).toEqual(result);
  });

  it('clamps the arrow seeks to the session and ignores all but "?" while the help is open', () => {
    expect(press('ArrowRight', 'ArrowRight', { currentTimeMs: 55_795_000 })?.action).toEqual({
      type: 'seek',
      time: 55_800_000,
    });
    expect(press('ArrowLeft', 'ArrowLeft', { currentTimeMs: 28_805_000 })?.action).toEqual({
      type: 'seek',
      time: 28_800_000,
    });
    expect(press(' ', 'Space', { helpOpen: true })).toBeNull();
    expect(press('?', 'Slash', { helpOpen: true })?.action).toEqual({ type: 'toggle-help' });
  });
});
