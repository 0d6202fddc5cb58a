import { describe, expect, it } from 'vitest';
import { chooseAxisLabels, type AxisBar } from './timeAxisLabels.ts';

// Bars of consecutive minutes from "HH:MM", `spacing` apart, the first at x;
// a run that starts after a gap opens anew.
function run(from: string, count: number, x: number, spacing: number, opens = true): AxisBar[] {
  const [h, m] = from.split(':').map(Number);
  return Array.from({ length: count }, (_, i) => ({
    time: 86_400 * 20_000 + (h * 60 + m + i) * 60,
    x: x + i * spacing,
    opens: opens && i === 0,
  }));
}
const texts = (bars: AxisBar[], width: number, spacing: number) =>
  chooseAxisLabels(bars, width, spacing, 30).map((label) => label.text);

describe('time axis labels', () => {
  it.each([
    // 30 px labels want 60 px from centre to centre: every 10 minutes at 6 px.
    [
      'a label every ten minutes at 6 px a bar',
      run('09:55', 52, 3, 6, false),
      312,
      6,
      ['10:00', '10:10', '10:20', '10:30', '10:40'],
    ],
    [
      'every half hour at 2 px, 09:00 at the left end left out',
      run('09:00', 150, 1, 2, false),
      312,
      2,
      ['09:30', '10:00', '10:30', '11:00'],
    ],
    // 10:00 sits 9 px from the left end and 12:00 3 px from the right: both would be cut.
    ['none that would run past either end', run('10:00', 121, 9, 2.5, false), 312, 2.5, ['10:30', '11:00', '11:30']],
    ['the first bar of the day has its label', run('08:59', 1, 280, 6), 312, 6, ['08:59']],
    [
      'the first bar after the midday break claims its place before the round time beside it',
      [...run('11:01', 30, 100, 6, false), ...run('12:30', 10, 280, 6)],
      400,
      6,
      ['11:10', '11:20', '12:30'],
    ],
  ] as [string, AxisBar[], number, number, string[]][])('%s', (_name, bars, width, spacing, expected) => {
    expect(texts(bars, width, spacing)).toEqual(expected);
  });

  it('keeps two labels a label apart however the bars fall', () => {
    const bars = [...run('10:00', 20, 20, 6, false), ...run('10:29', 40, 140, 6)];
    const xs = chooseAxisLabels(bars, 400, 6, 30).map((label) => label.x);
    expect(xs.slice(1).every((x, i) => x - xs[i] >= 60)).toBe(true);
    expect(xs.length).toBeGreaterThan(3);
  });
});
