// One-minute candles of the last trade price and the volume of each minute,
// fed to the chart incrementally while the replay moves forward and rebuilt
// from the first frame otherwise.
import type { ReplayFrame } from './recordLine.ts';
import { AFTERNOON_OPEN_MS, AFTERNOON_PREOPEN_MS, LocalClock } from './marketHelpers.ts';
import { palette } from '../shell/palette.ts';

export interface Candle {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

export interface VolumeBar {
  time: number;
  value: number;
  color: string;
}

export interface CandleMarker {
  time: number;
  position: 'aboveBar';
  shape: 'arrowDown';
  color: string;
}

// What the feed needs of the chart: whole data, the last point, the markers.
export interface ChartSink {
  setCandles(candles: Candle[]): void;
  updateCandle(candle: Candle): void;
  setVolumes(bars: VolumeBar[]): void;
  updateVolume(bar: VolumeBar): void;
  setMarkers(markers: CandleMarker[]): void;
}

export const GAP_STEP_S = 60;
export const MAX_FILLED_GAP_S = 1800;
export const RISING_VOLUME = 'rgba(52,211,153,0.65)';
export const FALLING_VOLUME = 'rgba(251,113,133,0.65)';
export const MARKER_COLOR = palette.markerBlue;

export function candleColor(candle: Candle): string {
  return candle.close >= candle.open ? RISING_VOLUME : FALLING_VOLUME;
}

// The start of the instant's minute in seconds, shifted by the local offset
// so that the chart, which labels times as UTC, reads local time.
export function minuteKey(epochMs: number, clock: LocalClock = new LocalClock()): number {
  return Math.floor(epochMs / 60_000) * 60 + Math.round(clock.offset(epochMs) / 1000);
}

export function isAfternoonPreOpen(epochMs: number, clock: LocalClock = new LocalClock()): boolean {
  const t = clock.timeOfDay(epochMs);
  return t >= AFTERNOON_PREOPEN_MS && t < AFTERNOON_OPEN_MS;
}

// The hours and minutes of a bar's time: the chart's times are already
// shifted to local time.
function hoursAndMinutes(time: number): [number, number] {
  const secondOfDay = ((time % 86_400) + 86_400) % 86_400;
  return [Math.floor(secondOfDay / 3600), Math.floor((secondOfDay % 3600) / 60)];
}

// The start of a clicked bar's minute as a local time of day.
export function seekTimeOfBar(time: number): number {
  const [hours, minutes] = hoursAndMinutes(time);
  return (hours * 60 + minutes) * 60_000;
}

// A bar's time as the time axis writes it, "10:38": the crosshair's label.
export function barTimeLabel(time: number): string {
  return hoursAndMinutes(time)
    .map((n) => String(n).padStart(2, '0'))
    .join(':');
}

// Flat candles at the previous close in gaps of more than one minute and at
// most half an hour; longer gaps (the midday break) stay empty.
export function fillMinuteGaps(candles: readonly Candle[]): Candle[] {
  if (candles.length < 2) return candles.slice();
  const filled: Candle[] = [candles[0]];
  for (let i = 1; i < candles.length; i++) {
    const previous = candles[i - 1];
    const candle = candles[i];
    const gap = candle.time - previous.time;
    if (gap > GAP_STEP_S && gap <= MAX_FILLED_GAP_S) {
      for (let t = previous.time + GAP_STEP_S; t < candle.time; t += GAP_STEP_S) {
        filled.push(flatCandle(t, previous.close));
      }
    }
    filled.push(candle);
  }
  return filled;
}

function flatCandle(time: number, price: number): Candle {
  return { time, open: price, high: price, low: price, close: price };
}

const numberOrNull = (value: unknown): number | null => (typeof value === 'number' ? value : null);

// What one frame brings: its minute and price (none when it adds no candle)
// and the volume traded since the frame before.
interface FrameTake {
  minute: number;
  price: number;
  delta: number;
}

export class MinuteChartFeed {
  private firstFrame: ReplayFrame | null = null;
  private lastPosition = -1;
  private lastFrame: ReplayFrame | null = null;
  private lastCandleTime = -1;
  private lastCandle: Candle | null = null;
  private baseline: number | null = null;
  private volumeBars = new Map<number, { value: number; color: string }>();
  private sink: ChartSink;
  private clock = new LocalClock();

  constructor(sink: ChartSink) {
    this.sink = sink;
  }

  show(entries: readonly ReplayFrame[], currentIndex: number): void {
    if (currentIndex === -1 || entries.length === 0) {
      this.clear();
      return;
    }
    const index = Math.min(currentIndex, entries.length - 1);
    const rebuild =
      entries[0] !== this.firstFrame ||
      index < this.lastPosition ||
      (this.lastPosition >= 0 && entries[this.lastPosition] !== this.lastFrame);
    if (rebuild) this.rebuild(entries, index);
    else if (index > this.lastPosition) this.forward(entries, index);
    else return;
    this.showMarker(rebuild);
  }

  // One marker on the newest candle; handed to the chart only when it moves,
  // since the chart redraws everything for new markers.
  private markerTime = -1;

  private showMarker(force: boolean): void {
    const time = this.lastCandle ? this.lastCandleTime : -1;
    if (!force && time === this.markerTime) return;
    this.markerTime = time;
    this.sink.setMarkers(time === -1 ? [] : [{ time, position: 'aboveBar', shape: 'arrowDown', color: MARKER_COLOR }]);
  }

  private clear(): void {
    this.firstFrame = null;
    this.lastPosition = -1;
    this.lastFrame = null;
    this.lastCandleTime = -1;
    this.lastCandle = null;
    this.baseline = null;
    this.volumeBars = new Map();
    this.markerTime = -1;
    this.sink.setCandles([]);
    this.sink.setVolumes([]);
    this.sink.setMarkers([]);
  }

  // Steps 1 and 2 of taking in a frame: the volume since the baseline, and
  // whether the frame has a price to draw.
  private take(frame: ReplayFrame): FrameTake | null {
    if (isAfternoonPreOpen(frame.ms, this.clock)) return null;
    const board = frame.board;
    const price = numberOrNull(board?.trade?.price);
    const volume = numberOrNull(board?.daily?.volume);
    let delta = 0;
    if (volume !== null) {
      if (this.baseline !== null && volume >= this.baseline) delta = volume - this.baseline;
      this.baseline = volume;
    }
    if (price === null || price === 0) return null;
    return { minute: minuteKey(frame.ms, this.clock), price, delta };
  }

  private rebuild(entries: readonly ReplayFrame[], index: number): void {
    this.baseline = null;
    this.volumeBars = new Map();
    const candles = new Map<number, Candle>();
    for (let i = 0; i <= index; i++) {
      const taken = this.take(entries[i]);
      if (!taken) continue;
      const { minute, price, delta } = taken;
      const candle = candles.get(minute);
      if (candle) {
        if (price > candle.high) candle.high = price;
        if (price < candle.low) candle.low = price;
        candle.close = price;
      } else {
        candles.set(minute, flatCandle(minute, price));
      }
      if (delta > 0) {
        const bar = this.volumeBars.get(minute);
        if (bar) bar.value += delta;
        else this.volumeBars.set(minute, { value: delta, color: '' });
      }
    }
    for (const [minute, bar] of this.volumeBars) {
      bar.color = candleColor(candles.get(minute)!);
    }
    const sorted = [...candles.values()].sort((a, b) => a.time - b.time);
    this.sink.setCandles(fillMinuteGaps(sorted));
    this.sink.setVolumes(
      [...this.volumeBars.entries()]
        .sort((a, b) => a[0] - b[0])
        .map(([time, bar]) => ({ time, value: bar.value, color: bar.color })),
    );
    const newest = sorted[sorted.length - 1];
    this.lastCandleTime = newest ? newest.time : -1;
    this.lastCandle = newest ? { ...newest } : null;
    this.firstFrame = entries[0];
    this.lastPosition = index;
    this.lastFrame = entries[index];
  }

  // The chart is handed the newest candle and volume bar once per step, and a
  // candle that a step leaves behind once more before the next one opens: the
  // same picture as updating it frame by frame, for a fraction of the work.
  private forward(entries: readonly ReplayFrame[], index: number): void {
    let candleChanged = false;
    let barChanged = false;
    const flush = () => {
      if (candleChanged && this.lastCandle) this.sink.updateCandle({ ...this.lastCandle });
      if (barChanged) {
        const bar = this.volumeBars.get(this.lastCandleTime);
        if (bar) this.sink.updateVolume({ time: this.lastCandleTime, value: bar.value, color: bar.color });
      }
      candleChanged = false;
      barChanged = false;
    };
    for (let i = this.lastPosition + 1; i <= index; i++) {
      const taken = this.take(entries[i]);
      if (!taken) continue;
      const { price, delta } = taken;
      // A frame never goes back before the newest candle.
      const minute = this.lastCandle ? Math.max(taken.minute, this.lastCandleTime) : taken.minute;
      if (this.lastCandle && minute === this.lastCandleTime) {
        const candle = this.lastCandle;
        if (price > candle.high) candle.high = price;
        if (price < candle.low) candle.low = price;
        candle.close = price;
      } else {
        flush();
        if (this.lastCandle) {
          const gap = minute - this.lastCandleTime;
          if (gap > GAP_STEP_S && gap <= MAX_FILLED_GAP_S) {
            for (let t = this.lastCandleTime + GAP_STEP_S; t < minute; t += GAP_STEP_S) {
              this.sink.updateCandle(flatCandle(t, this.lastCandle.close));
            }
          }
        }
        this.lastCandle = flatCandle(minute, price);
        this.lastCandleTime = minute;
      }
      candleChanged = true;
      const color = candleColor(this.lastCandle!);
      const bar = this.volumeBars.get(minute);
      if (delta > 0) {
        this.volumeBars.set(minute, { value: (bar?.value ?? 0) + delta, color });
        barChanged = true;
      } else if (bar && bar.color !== color) {
        bar.color = color;
        barChanged = true;
      }
    }
    flush();
    this.lastPosition = index;
    this.lastFrame = entries[index];
  }
}
