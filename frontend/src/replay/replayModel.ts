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
    for (let i = 0; i < lines.length; i++) {
      const value = readLine(lines[i]);
      if (value === undefined) continue;
      const tag = value.t;
      if (tag === 'f') {
        const board = value.board;
        const ms = value.ms;
        if (board && typeof ms === 'number') {
          frames.push({ ms, instrument: this.currentHeader ?? { symbol: '' }, board: board as Board });
        }
      } else if (tag === 'h') {
        const instrument = value.instrument;
        this.currentHeader = instrument === undefined || instrument === null ? null : (instrument as Instrument);
      } else if (tag === 'segStart' || tag === 'segEnd') {
        if (typeof value.ms === 'number') {
          this.segmentMarkers.push({ kind: tag === 'segStart' ? 'start' : 'end', ms: timeOfDayMs(value.ms) });
        }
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

// A line's object, or undefined for a line that is skipped. Almost every line
// begins with "{" and carries no white space around it, so it goes straight
// to the parser; only a line that does not begin with "{" or does not parse
// is trimmed and looked at again. The parser itself allows JSON's white space
// after the object, so trimming first would change nothing for those lines.
function readLine(raw: unknown): Record<string, unknown> | undefined {
  if (typeof raw !== 'string') return undefined;
  if (raw.charCodeAt(0) === 0x7b /* { */) {
    try {
      return JSON.parse(raw);
    } catch (error) {
      const line = raw.trim();
      if (line.length === raw.length) {
        console.warn(PARSE_WARNING, error);
        return undefined;
      }
      return readTrimmed(line);
    }
  }
  return readTrimmed(raw.trim());
}

function readTrimmed(line: string): Record<string, unknown> | undefined {
  if (line.charCodeAt(0) !== 0x7b /* { */) return undefined;
  try {
    // "{" starts an object, so a value that parses is one.
    return JSON.parse(line);
  } catch (error) {
    console.warn(PARSE_WARNING, error);
    return undefined;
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
