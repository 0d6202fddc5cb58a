import { describe, expect, it } from 'vitest';
import type { ReplayFrame } from './recordLine.ts';
import { clockPart, TickFlowState } from './tickFlow.ts';

const at = (h: number, m = 0, s = 0) => new Date(2025, 0, 31, h, m, s).getTime();
const frames = (rows: [number | null, number | null, string?][]): ReplayFrame[] =>
  rows.map(([volume, price, time], i) => ({
    ms: at(9, 0, i),
    instrument: { symbol: '' },
    board: { daily: { volume }, trade: { price, time } },
  }));
const summary = (state: TickFlowState, index: number) =>
  state.visible(index).map((t) => [t.key, t.volumeDelta, t.price, t.direction]);

describe('derived trades', () => {
  // prettier-ignore
  it.each([
    [
      'a first volume as baseline and a fall that only moves it',
      [[100, 10], [100, 10], [150, 11], [120, 11], [170, 11]],
      [[4, 50, 11, 'flat'], [2, 50, 11, 'flat']],
    ],
    ['directions against the previous trade', [[100, 10], [200, 11], [300, 10]], [[2, 100, 10, 'down'], [1, 100, 11, 'flat']]],
    [
      'a rise without a price moves the baseline but is no trade',
      [[100, 10], [200, 12], [300, null], [350, 11], [400, 11]],
      [[4, 50, 11, 'flat'], [3, 50, 11, 'down'], [1, 100, 12, 'flat']],
    ],
    ['frames without a volume are skipped', [[100, 10], [null, 50], [130, 0]], [[2, 30, 0, 'flat']]],
  ] as [string, [number | null, number | null][], unknown[]][])('%s', (_name, rows, trades) => {
    const state = new TickFlowState();
    const entries = frames(rows);
    state.advance(entries, entries.length - 1);
    expect(summary(state, entries.length - 1)).toEqual(trades);
  });

  it('grows forward, starts again when going back or on a new list, and shows the newest 60', () => {
    const entries = frames(Array.from({ length: 100 }, (_, i) => [100 + i * 10, 500 + (i % 3)]));
    const state = new TickFlowState();
    state.advance(entries, 10);
    const trades = state.trades;
    state.advance(entries, 20);
    expect(state.trades).toBe(trades);
    expect(state.trades).toHaveLength(20);
    state.advance(entries, 5);
    expect(state.trades).not.toBe(trades);
    expect(state.trades.map((t) => t.key)).toEqual([1, 2, 3, 4, 5]);
    state.advance(entries, 99);
    const shown = state.visible(99);
    expect(shown).toHaveLength(60);
    expect(shown[0].key).toBe(99);
    expect(shown[59].key).toBe(40);
    const copy = entries.slice();
    state.advance(copy, 99);
    expect(state.processedUpto).toBe(99);
    state.advance(copy, -1);
    expect(state.visible(-1)).toEqual([]);
  });

  it('reads the trade time, or the frame time without one', () => {
    const entries = frames([
      [1, 1],
      [2, 1, '2024-01-05T09:00:01+09:00'],
      [3, 1, '10:11:12.345'],
      [4, 1, ''],
    ]);
    const state = new TickFlowState();
    state.advance(entries, 3);
    expect(state.visible(3).map((t) => t.time)).toEqual(['09:00:03', '10:11:12', '09:00:01']);
  });

  it.each([
    ['2024-01-05T09:00:01+09:00', '09:00:01'],
    ['09:00:01', '09:00:01'],
    ['aT09:00:01T5', '09:00:01'],
    ['9:1', '9:1'],
  ])('clockPart(%s) = %s', (text, part) => {
    expect(clockPart(text)).toBe(part);
  });
});
