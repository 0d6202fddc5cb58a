// The replay model built from a recording's record lines: order-book
// snapshots, recording segment markers, recorded spans and the stretches of
// the trading day that were not recorded. The line types themselves live with
// the market views that read them.
import { normalizeError } from '../bridge/hostBridge.ts';
import { SESSION_END_MS, SESSION_START_MS, timeOfDayMs } from '../market/marketHelpers.ts';
import type { Board, Instrument, ReplayFrame } from '../market/recordLine.ts';

export type { Instrument, ReplayFrame } from '../market/recordLine.ts';

export interface SegmentMarker {
  kind: 'start' | 'end';
  ms: number; // time of day
}

export type RecordedSpan = [start: number, end: number];
export type MissingRange = [from: number, to: number];

export const PARSE_WARNING = 'Failed to parse line:';

// The working values of one load: kept outside displayed state, so taking in
// a chunk redraws nothing.
export class ReplayAccumulator {
  pendingFrames: ReplayFrame[] = [];
  segmentMarkers: SegmentMarker[] = [];
  currentHeader: Instrument | null = null;

  takeChunk(lines: readonly unknown[]): void {
    const frames: ReplayFrame[] = [];
    for (const raw of lines) {
      if (typeof raw !== 'string') continue;
      const line = raw.trim();
      if (line.charCodeAt(0) !== 0x7b /* { */) continue;
      let value: Record<string, unknown>;
      try {
        value = JSON.parse(line);
      } catch (error) {
        console.warn(PARSE_WARNING, error);
        continue;
      }
      // "{" starts an object, so a value that parsed is one.
      const tag = value.t;
      if (typeof tag !== 'string') continue;
      switch (tag) {
        case 'f': {
          const { board, ms } = value;
          if (!board || typeof ms !== 'number') break;
          frames.push({ ms, instrument: this.currentHeader ?? { symbol: '' }, board: board as Board });
          break;
        }
        case 'h': {
          const instrument = value.instrument;
          this.currentHeader = instrument === undefined || instrument === null ? null : (instrument as Instrument);
          break;
        }
        case 'segStart':
        case 'segEnd':
          if (typeof value.ms === 'number') {
            this.segmentMarkers.push({ kind: tag === 'segStart' ? 'start' : 'end', ms: timeOfDayMs(value.ms) });
          }
          break;
      }
    }
    for (let i = 0; i < frames.length; i++) this.pendingFrames.push(frames[i]);
  }

  // Drops what the load took in, once its view no longer needs it: a view
  // left or given another day must not keep the earlier day alive.
  release(): void {
    this.pendingFrames = [];
    this.segmentMarkers = [];
    this.currentHeader = null;
  }

  // The published model at completion: the frames sorted by instant (stable,
  // so frames of the same instant keep their arrival order) and the stretches
  // that were not recorded.
  complete(): { entries: ReplayFrame[]; missingRanges: MissingRange[] } {
    const entries = sortFrames(this.pendingFrames);
    const lastFrameTime = entries.length > 0 ? timeOfDayMs(entries[entries.length - 1].ms) : null;
    const spans = recordedSpans(this.segmentMarkers, lastFrameTime);
    return { entries, missingRanges: missingRanges(spans) };
  }
}

function sortFrames(frames: readonly ReplayFrame[]): ReplayFrame[] {
  const copy = frames.slice();
  // Recordings arrive in order almost always; skip the sort when they do.
  for (let i = 1; i < copy.length; i++) {
    if (copy[i].ms < copy[i - 1].ms) return copy.sort((a, b) => a.ms - b.ms);
  }
  return copy;
}

export function recordedSpans(markers: readonly SegmentMarker[], lastFrameTime: number | null): RecordedSpan[] {
  const spans: RecordedSpan[] = [];
  let openStart: number | null = null;
  for (const marker of markers) {
    if (marker.kind === 'start') {
      if (openStart !== null) spans.push([openStart, marker.ms]);
      openStart = marker.ms;
    } else if (openStart !== null) {
      spans.push([openStart, marker.ms]);
      openStart = null;
    }
  }
  if (openStart !== null) {
    const end = lastFrameTime ?? openStart;
    spans.push([openStart, Math.max(openStart, end)]);
  }
  return spans;
}

export function missingRanges(spans: readonly RecordedSpan[]): MissingRange[] {
  if (spans.length === 0) return [];
  const ranges: MissingRange[] = [];
  if (spans[0][0] > SESSION_START_MS) ranges.push([SESSION_START_MS, spans[0][0]]);
  for (let i = 1; i < spans.length; i++) {
    if (spans[i][0] > spans[i - 1][1]) ranges.push([spans[i - 1][1], spans[i][0]]);
  }
  const lastEnd = spans[spans.length - 1][1];
  if (lastEnd < SESSION_END_MS) ranges.push([lastEnd, SESSION_END_MS]);
  return ranges;
}

// A rejected call, as the failed face shows it: the storage commands reject
// with plain strings, shown unchanged.
export function rejectionText(value: unknown): string {
  return normalizeError(value).message;
}
