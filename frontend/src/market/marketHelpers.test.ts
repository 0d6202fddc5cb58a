import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  buildFrameTimeIndex,
  findFrameAtOrBefore,
  formatClock,
  formatNumber,
  formatPercent,
  timeOfDayMs,
} from './marketHelpers.ts';

const local = (y: number, mo: number, d: number, h: number, mi: number, s: number, ms = 0) =>
  new Date(y, mo - 1, d, h, mi, s, ms).getTime();

describe('formatting', () => {
  it.each([
    [0, '0'],
    [1234567, '1,234,567'],
    [1.23456, '1.235'],
    [null, '-'],
    [undefined, '-'],
  ])('formatNumber(%s) = %s', (value, text) => {
    // The test locale groups with commas, as Japanese and English do.
    expect(formatNumber(value)).toBe(text);
  });

  it.each([
    [1.234, '+1.23%'],
    [0, '+0.00%'],
    [-0.5, '-0.50%'],
    [null, '-'],
  ])('formatPercent(%s) = %s', (value, text) => {
    expect(formatPercent(value)).toBe(text);
  });

  it.each([
    [28_800_000, '08:00:00'],
    [55_800_000, '15:30:00'],
    [34_200_500, '09:30:00'],
    [999, '00:00:00'],
    [90_061_000, '25:01:01'],
  ])('formatClock(%s) = %s', (ms, text) => {
    expect(formatClock(ms)).toBe(text);
  });
});

describe('frame-time index', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  it.each([
    [999, -1],
    [1000, 0],
    [1999, 0],
    [2000, 2],
    [2500, 2],
    [3000, 3],
    [5000, 3],
  ])('findFrameAtOrBefore([1000,2000,2000,3000], %s) = %s', (time, position) => {
    expect(findFrameAtOrBefore(Float64Array.from([1000, 2000, 2000, 3000]), time)).toBe(position);
  });

  it('finds nothing in an empty index and the last of a run of equal times', () => {
    expect(findFrameAtOrBefore(new Float64Array(0), 5)).toBe(-1);
    const index = Float64Array.from([5, 5, 5, 5, 5, 6]);
    expect(findFrameAtOrBefore(index, 5)).toBe(4);
  });

  it('rounds down to the second and never decreases across midnight', () => {
    expect(
      Array.from(
        buildFrameTimeIndex([{ ms: local(2025, 1, 31, 9, 0, 0, 100) }, { ms: local(2025, 1, 31, 9, 0, 0, 900) }]),
      ),
    ).toEqual([32_400_000, 32_400_000]);
    expect(
      Array.from(
        buildFrameTimeIndex([{ ms: local(2025, 1, 31, 23, 59, 59, 500) }, { ms: local(2025, 2, 1, 0, 0, 0, 200) }]),
      ),
    ).toEqual([86_399_000, 86_399_000]);
  });

  it('agrees with the local clock on both sides of a daylight-saving change', () => {
    vi.stubEnv('TZ', 'America/New_York');
    // 2025-03-09 02:00 EST jumps to 03:00 EDT; 2025-11-02 02:00 EDT falls back to 01:00 EST.
    const around = [Date.UTC(2025, 2, 9, 6, 50), Date.UTC(2025, 10, 2, 5, 50)];
    const frames = around.flatMap((start) => Array.from({ length: 40 }, (_, i) => ({ ms: start + i * 37_000 + 123 })));
    const expected = frames.map((f) => Math.floor(timeOfDayMs(f.ms) / 1000) * 1000);
    for (let i = 1; i < expected.length; i++) expected[i] = Math.max(expected[i], expected[i - 1]);
    expect(Array.from(buildFrameTimeIndex(frames))).toEqual(expected);
    expect(timeOfDayMs(Date.UTC(2025, 2, 9, 7, 30))).toBe(3 * 3_600_000 + 30 * 60_000);
  });
});
