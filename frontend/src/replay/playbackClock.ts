// The replay clock's step, the keyboard table and the speeds: plain rules
// that the replay view and its controls share.
import { findFrameAtOrBefore, SESSION_END_MS, SESSION_START_MS } from '../market/marketHelpers.ts';

export const PLAYBACK_SPEEDS = [1, 2, 5, 10, 30, 60] as const;
export const CLOCK_INTERVAL_MS = 100;
export const SEEK_KEY_STEP_MS = 10_000;
export const SEEK_BUTTON_STEP_MS = 60_000;
export const MORNING_OPEN_MS = 32_400_000; // 09:00

export const KEYBOARD_SHORTCUTS: readonly { keys: string; description: string }[] = [
  { keys: 'Space', description: '再生 / 一時停止' },
  { keys: '← / →', description: '10秒 後退 / 前進' },
  { keys: ', / .', description: '1コマ 後退 / 前進' },
  { keys: 'Home / End', description: '先頭 / 末尾へ' },
  { keys: '1 / 2 / 5', description: '速度 1x / 2x / 5x' },
  { keys: '+ / -', description: '速度を1段階 上げ / 下げ' },
  { keys: '?', description: 'このヘルプを表示' },
];

// The frame shown at a time of day: the last of its second, the first frame
// before the first second, none without frames.
export function frameIndexAt(index: Float64Array, time: number): number {
  const found = findFrameAtOrBefore(index, time);
  if (found !== -1) return found;
  return index.length > 0 ? 0 : -1;
}

// One step of the clock: the real time elapsed times the speed, stopping at
// 15:30 exactly.
export function clockStep(currentTimeMs: number, elapsedMs: number, speed: number): { time: number; stop: boolean } {
  const time = currentTimeMs + elapsedMs * speed;
  if (time >= SESSION_END_MS) return { time: SESSION_END_MS, stop: true };
  return { time, stop: false };
}

export function stepSpeed(speed: number, direction: 1 | -1): number {
  const at = PLAYBACK_SPEEDS.indexOf(speed as (typeof PLAYBACK_SPEEDS)[number]);
  const next = PLAYBACK_SPEEDS[at + direction];
  return at === -1 || next === undefined ? speed : next;
}

export type KeyAction =
  | { type: 'toggle-help' }
  | { type: 'toggle-play' }
  | { type: 'seek'; time: number }
  | { type: 'frame'; index: number }
  | { type: 'speed'; speed: number };

export interface KeyState {
  helpOpen: boolean;
  currentTimeMs: number;
  currentIndex: number;
  totalEntries: number;
  playbackSpeed: number;
}

// What a key does, and whether the browser's own action is suppressed.
export function keyAction(
  key: { key: string; code: string },
  state: KeyState,
): { action: KeyAction; preventDefault: boolean } | null {
  if (key.key === '?') return { action: { type: 'toggle-help' }, preventDefault: false };
  if (state.helpOpen) return null;
  switch (key.code) {
    case 'Space':
      return { action: { type: 'toggle-play' }, preventDefault: true };
    case 'ArrowRight':
      return {
        action: { type: 'seek', time: Math.min(state.currentTimeMs + SEEK_KEY_STEP_MS, SESSION_END_MS) },
        preventDefault: false,
      };
    case 'ArrowLeft':
      return {
        action: { type: 'seek', time: Math.max(state.currentTimeMs - SEEK_KEY_STEP_MS, SESSION_START_MS) },
        preventDefault: false,
      };
  }
  if (key.key === ',') return { action: { type: 'frame', index: state.currentIndex - 1 }, preventDefault: true };
  if (key.key === '.') return { action: { type: 'frame', index: state.currentIndex + 1 }, preventDefault: true };
  if (key.code === 'Home') return { action: { type: 'frame', index: 0 }, preventDefault: true };
  if (key.code === 'End') return { action: { type: 'frame', index: state.totalEntries - 1 }, preventDefault: true };
  switch (key.key) {
    case '1':
    case '2':
    case '5':
      return { action: { type: 'speed', speed: Number(key.key) }, preventDefault: false };
    case '+':
    case '=':
      return { action: { type: 'speed', speed: stepSpeed(state.playbackSpeed, 1) }, preventDefault: false };
    case '-':
      return { action: { type: 'speed', speed: stepSpeed(state.playbackSpeed, -1) }, preventDefault: false };
  }
  return null;
}

// Position on the time line from 08:00 to 15:30, in per cent.
export function timelinePercent(time: number): number {
  return ((time - SESSION_START_MS) / (SESSION_END_MS - SESSION_START_MS)) * 100;
}

// The time line's labels that give way where two would come closer than
// `gap`, given each label's [left, right] in order along the line. The two
// ends always show; then the labels named in `first` claim their room, then
// the rest from left to right, each shown only when it clears every label
// already shown.
export function crowdedLabels(
  boxes: readonly (readonly [number, number])[],
  gap: number,
  first: readonly number[] = [],
): Set<number> {
  const last = boxes.length - 1;
  const order = new Set([0, last, ...first, ...boxes.keys()]);
  const shown: number[] = [];
  const hidden = new Set<number>();
  const clears = (i: number, j: number) => boxes[i][0] - boxes[j][1] >= gap || boxes[j][0] - boxes[i][1] >= gap;
  for (const i of order) {
    if (i === 0 || i === last || shown.every((j) => clears(i, j))) shown.push(i);
    else hidden.add(i);
  }
  return hidden;
}
