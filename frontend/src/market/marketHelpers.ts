// Texts of numbers, percentages and clock times, instants as local times of
// day, and the frame-time index the replay clock searches. All times of day
// are milliseconds after local midnight of this computer.

export const SESSION_START_MS = 28_800_000; // 08:00
export const MORNING_CLOSE_MS = 41_400_000; // 11:30
export const AFTERNOON_PREOPEN_MS = 43_500_000; // 12:05
export const AFTERNOON_OPEN_MS = 45_000_000; // 12:30
export const SESSION_END_MS = 55_800_000; // 15:30

const numberFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 3 });

export function formatNumber(value: number | null | undefined): string {
  if (value === null || value === undefined) return '-';
  return numberFormat.format(value);
}

export function formatPercent(value: number | null | undefined): string {
  if (value === null || value === undefined) return '-';
  return `${value >= 0 ? '+' : ''}${value.toFixed(2)}%`;
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

export function formatClock(ms: number): string {
  const hours = Math.floor(ms / 3_600_000);
  const minutes = Math.floor((ms % 3_600_000) / 60_000);
  const seconds = Math.floor((ms % 60_000) / 1000);
  return `${twoDigits(hours)}:${twoDigits(minutes)}:${twoDigits(seconds)}`;
}

export function timeOfDayMs(epochMs: number): number {
  const d = new Date(epochMs);
  return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
}

// Local offsets change only at a few instants a year, so one offset serves a
// whole quarter hour whenever both of its ends agree; a quarter hour that
// holds a change falls back to the full conversion for each instant.
const QUARTER_HOUR_MS = 900_000;
const DAY_MS = 86_400_000;

// Frames come in time order, so one converter serves a whole pass over them.
export class LocalClock {
  private bucket = NaN;
  private offsetMs: number | null = null;

  // The local offset from UTC at the instant, in milliseconds.
  offset(epochMs: number): number {
    const bucket = Math.floor(epochMs / QUARTER_HOUR_MS);
    if (bucket !== this.bucket) {
      this.bucket = bucket;
      const start = bucket * QUARTER_HOUR_MS;
      const a = new Date(start).getTimezoneOffset();
      const b = new Date(start + QUARTER_HOUR_MS - 1).getTimezoneOffset();
      this.offsetMs = a === b && Number.isInteger(a) ? -a * 60_000 : null;
    }
    return this.offsetMs ?? -new Date(epochMs).getTimezoneOffset() * 60_000;
  }

  // Equal to `timeOfDayMs`, at the cost of a date only when the offset may change.
  timeOfDay(epochMs: number): number {
    if (!Number.isFinite(epochMs)) return timeOfDayMs(epochMs);
    const offset = this.offset(epochMs);
    if (this.offsetMs === null) return timeOfDayMs(epochMs);
    const local = (epochMs + offset) % DAY_MS;
    return local < 0 ? local + DAY_MS : local;
  }
}

export interface TimedFrame {
  ms: number;
}

export function buildFrameTimeIndex(frames: readonly TimedFrame[]): Float64Array {
  const index = new Float64Array(frames.length);
  const clock = new LocalClock();
  for (let i = 0; i < frames.length; i++) {
    index[i] = Math.floor(clock.timeOfDay(frames[i].ms) / 1000) * 1000;
  }
  // Never decreasing, so that a day that passes midnight or a clock change
  // cannot break the bisection.
  for (let i = 1; i < index.length; i++) {
    if (index[i] < index[i - 1]) index[i] = index[i - 1];
  }
  return index;
}

// The last position whose time is not later than `time`; among equal times
// the last one wins, so every frame of a second becomes current together.
export function findFrameAtOrBefore(index: Float64Array, time: number): number {
  const n = index.length;
  if (n === 0 || time < index[0]) return -1;
  if (time >= index[n - 1]) return n - 1;
  let low = 0;
  let high = n - 1;
  while (low < high) {
    const middle = Math.floor((low + high + 1) / 2);
    if (index[middle] <= time) low = middle;
    else high = middle - 1;
  }
  return low;
}
