import { describe, expect, it } from 'vitest';
import type { ReplayFrame } from './recordLine.ts';
import {
  barTimeLabel,
  fillMinuteGaps,
  isAfternoonPreOpen,
  MinuteChartFeed,
  minuteKey,
  seekTimeOfBar,
  type Candle,
  type CandleMarker,
  type ChartSink,
  type VolumeBar,
} from './minuteChartData.ts';

const at = (h: number, m = 0, s = 0, ms = 0) => new Date(2025, 0, 31, h, m, s, ms).getTime();
const frame = (ms: number, price: number | null, volume: number | null = null): ReplayFrame => ({
  ms,
  instrument: { symbol: '' },
  board: { trade: { price }, daily: { volume } },
});
const localMinute = (h: number, m: number) => minuteKey(at(h, m));
const candle = (time: number, open: number, high: number, low: number, close: number): Candle => ({
  time,
  open,
  high,
  low,
  close,
});

// Keeps what the chart would show, and the calls that got it there.
class FakeChart implements ChartSink {
  candles: Candle[] = [];
  volumes: VolumeBar[] = [];
  markers: CandleMarker[] = [];
  calls: string[] = [];
  setCandles(c: Candle[]) {
    this.calls.push('setCandles');
    this.candles = c.map((x) => ({ ...x }));
  }
  updateCandle(c: Candle) {
    this.calls.push('updateCandle');
    const last = this.candles[this.candles.length - 1];
    if (last && last.time === c.time) this.candles[this.candles.length - 1] = { ...c };
    else if (!last || c.time > last.time) this.candles.push({ ...c });
    else throw new Error('update before the last bar');
  }
  setVolumes(v: VolumeBar[]) {
    this.calls.push('setVolumes');
    this.volumes = v.map((x) => ({ ...x }));
  }
  updateVolume(v: VolumeBar) {
    this.calls.push('updateVolume');
    const last = this.volumes[this.volumes.length - 1];
    if (last && last.time === v.time) this.volumes[this.volumes.length - 1] = { ...v };
    else if (!last || v.time > last.time) this.volumes.push({ ...v });
    else throw new Error('update before the last bar');
  }
  setMarkers(m: CandleMarker[]) {
    this.markers = m;
  }
}

describe('minute keys and gaps', () => {
  it('shifts the minute by the local offset, so the chart reads local time', () => {
    const key = minuteKey(at(10, 15, 42, 500));
    expect(((key % 86_400) + 86_400) % 86_400).toBe((10 * 60 + 15) * 60);
  });

  it('seeks a click on the bar of 10:15 to 10:15:00', () => {
    expect(seekTimeOfBar(minuteKey(at(10, 15, 42)))).toBe((10 * 60 + 15) * 60_000);
  });

  it.each([
    [10, 38, 59, '10:38'],
    [9, 5, 0, '09:05'],
    [0, 0, 0, '00:00'],
    [23, 59, 30, '23:59'],
  ])('labels the bar of the local time %i:%i:%i as %s', (h, m, s, label) => {
    expect(barTimeLabel(minuteKey(at(h, m, s)))).toBe(label);
  });

  it.each([
    [at(12, 4, 59, 999), false],
    [at(12, 5), true],
    [at(12, 29, 59, 999), true],
    [at(12, 30), false],
  ])('isAfternoonPreOpen(%s) = %s', (ms, inside) => {
    expect(isAfternoonPreOpen(ms)).toBe(inside);
  });

  it.each([
    ['a gap of 300 s gets four flat candles', 300, 6],
    ['a step of 60 s is no gap', 60, 2],
    ['a gap of 1,800 s is filled', 1800, 31],
    ['a gap of 1,860 s is not', 1860, 2],
  ])('%s', (_name, gap, count) => {
    const filled = fillMinuteGaps([candle(0, 1, 3, 1, 2), candle(gap, 5, 5, 5, 5)]);
    expect(filled).toHaveLength(count);
    expect(filled.slice(1, -1).every((c) => c.open === 2 && c.high === 2 && c.low === 2 && c.close === 2)).toBe(true);
  });
});

describe('feeding the chart', () => {
  it('builds candles and volume bars by minute, leaving out the afternoon pre-opening', () => {
    const entries = [
      frame(at(9, 0, 10), 100, 1000),
      frame(at(9, 0, 50), 102, 1100),
      frame(at(9, 1, 5), 101, 1150),
      frame(at(11, 29), 103, 1200),
      frame(at(12, 10), 200, 5000),
      frame(at(12, 30), 104, 1300),
      frame(at(12, 30, 30), null, 1400),
      frame(at(12, 30, 40), 105, 1300),
      frame(at(12, 30, 50), 106, 1350),
    ];
    const chart = new FakeChart();
    new MinuteChartFeed(chart).show(entries, entries.length - 1);
    expect(chart.candles).toEqual([
      candle(localMinute(9, 0), 100, 102, 100, 102),
      candle(localMinute(9, 1), 101, 101, 101, 101),
      candle(localMinute(11, 29), 103, 103, 103, 103),
      candle(localMinute(12, 30), 104, 106, 104, 106),
    ]);
    // The pre-opening frame moves no baseline: 12:30 carries the rise since 11:29;
    // the rise without a price is lost and the fall lowers the baseline.
    expect(chart.volumes.map((v) => [v.time, v.value])).toEqual([
      [localMinute(9, 0), 100],
      [localMinute(9, 1), 50],
      [localMinute(11, 29), 50],
      [localMinute(12, 30), 150],
    ]);
    expect(chart.markers).toEqual([
      { time: localMinute(12, 30), position: 'aboveBar', shape: 'arrowDown', color: '#4dabf7' },
    ]);
  });

  it('steps forward by updating only the newest candle, and gives the same picture as a rebuild', () => {
    const entries = [
      frame(at(9, 0), 100, 10),
      frame(at(9, 0, 30), 101, 20),
      frame(at(9, 0, 40), 99, 25),
      frame(at(9, 3, 5), 98, 40),
      frame(at(9, 3, 50), 97, 45),
      frame(at(9, 4), 96, 60),
    ];
    const stepped = new FakeChart();
    const feed = new MinuteChartFeed(stepped);
    feed.show(entries, 0);
    for (let i = 1; i < entries.length; i++) {
      stepped.calls = [];
      feed.show(entries, i);
      expect(stepped.calls.every((c) => c.startsWith('update'))).toBe(true);
    }
    const rebuilt = new FakeChart();
    new MinuteChartFeed(rebuilt).show(entries, entries.length - 1);
    expect(stepped.candles).toEqual(rebuilt.candles);
    expect(stepped.volumes).toEqual(rebuilt.volumes);
    expect(stepped.markers).toEqual(rebuilt.markers);
  });

  it('recolours a minute whose close falls below its open', () => {
    const entries = [frame(at(9, 0), 100, 10), frame(at(9, 0, 5), 102, 20), frame(at(9, 0, 9), 98, 20)];
    const chart = new FakeChart();
    const feed = new MinuteChartFeed(chart);
    feed.show(entries, 1);
    expect(chart.volumes[0].color).toBe('rgba(52,211,153,0.65)');
    feed.show(entries, 2);
    expect(chart.volumes[0]).toEqual({ time: localMinute(9, 0), value: 10, color: 'rgba(251,113,133,0.65)' });
  });

  it('rebuilds when going back or on a new recording, and clears without a frame', () => {
    const entries = [frame(at(9, 0), 100, 10), frame(at(9, 1), 101, 20), frame(at(9, 2), 102, 30)];
    const chart = new FakeChart();
    const feed = new MinuteChartFeed(chart);
    feed.show(entries, 2);
    chart.calls = [];
    feed.show(entries, 2);
    expect(chart.calls).toEqual([]);
    feed.show(entries, 1);
    expect(chart.calls).toEqual(['setCandles', 'setVolumes']);
    expect(chart.candles).toHaveLength(2);
    chart.calls = [];
    feed.show(
      entries.map((e) => ({ ...e })),
      2,
    );
    expect(chart.calls).toEqual(['setCandles', 'setVolumes']);
    feed.show(entries, -1);
    expect([chart.candles, chart.volumes, chart.markers]).toEqual([[], [], []]);
    feed.show([frame(at(9, 0), null, 10)], 0);
    expect(chart.markers).toEqual([]);
  });
});
