import { describe, expect, it, vi } from 'vitest';
import { missingRanges, recordedSpans, rejectionText, ReplayAccumulator, type SegmentMarker } from './replayModel.ts';

const H = 3_600_000;
const M = 60_000;
// An instant at a local time of day on one fixed date.
const at = (h: number, m = 0, s = 0, ms = 0) => new Date(2025, 0, 31, h, m, s, ms).getTime();
const f = (ms: number, extra: Record<string, unknown> = {}) =>
  JSON.stringify({ t: 'f', ms, board: { trade: { price: 1 } }, ...extra });

describe('reading record lines', () => {
  it('accepts objects with white space around them and skips what is not an object, silently', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const model = new ReplayAccumulator();
    model.takeChunk([
      `  ${f(at(9))}\t`,
      '[1,2]',
      'text',
      '{"t": 5}',
      '{"ms": 1}',
      '{"t":"zzz","ms":1}',
      `{"t":"f","ms":"${at(9)}","board":{}}`,
      `{"t":"f","ms":${at(9)}}`,
      ...[null, false, 0, '""'].map((board) => `{"t":"f","ms":${at(9)},"board":${board}}`),
      `{"t":"segStart"}`,
      f(at(9, 1)),
    ]);
    expect(model.pendingFrames.map((fr) => fr.ms)).toEqual([at(9), at(9, 1)]);
    expect(model.segmentMarkers).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
  });

  it('warns about a line that starts like an object but does not parse, and reads on', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const model = new ReplayAccumulator();
    model.takeChunk(['{"t":"f",', f(at(9))]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('Failed to parse line:');
    expect(warn.mock.calls[0][1]).toBeInstanceOf(SyntaxError);
    expect(model.pendingFrames).toHaveLength(1);
  });

  // Every kind of white space that trimming removes, around good and bad
  // lines: a good line is taken once and a bad one warned about once, with
  // the lines around it still read.
  it.each([
    ['JSON white space after the object', `${f(at(10))} \t\r`, true],
    ['a no-break space after the object', `${f(at(10))}\u00a0`, true],
    ['a line separator after the object', `${f(at(10))}\u2028`, true],
    ['a byte order mark before the object', `\ufeff${f(at(10))}`, true],
    ['an ideographic space on both sides', `\u3000${f(at(10))}\u3000`, true],
    ['a cut line', '{"t":"f","ms":1', false],
    ['a cut line with a no-break space after it', '{"t":"f","ms":1\u00a0', false],
    ['a cut line with a tab before it', '\t{"t":"f"', false],
    ['text after the object', `${f(at(10))}\u00a0x`, false],
  ])('%s', (_name, line, taken) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const model = new ReplayAccumulator();
    model.takeChunk([f(at(9)), line, f(at(11))]);
    expect(model.pendingFrames.map((fr) => fr.ms)).toEqual(taken ? [at(9), at(10), at(11)] : [at(9), at(11)]);
    expect(warn).toHaveBeenCalledTimes(taken ? 0 : 1);
    if (!taken) {
      expect(warn.mock.calls[0][0]).toBe('Failed to parse line:');
      expect(warn.mock.calls[0][1]).toBeInstanceOf(SyntaxError);
    }
    warn.mockRestore();
  });

  it('gives frames the header before them, across chunks, and an empty symbol without one', () => {
    const model = new ReplayAccumulator();
    const toyota = { symbol: '7203', name: 'トヨタ自動車', exchange: '東証' };
    model.takeChunk([f(at(9)), JSON.stringify({ t: 'h', instrument: toyota }), f(at(9, 0, 1))]);
    model.takeChunk([f(at(9, 0, 2)), '{"t":"h"}', f(at(9, 0, 3))]);
    const [orphan, first, second, afterEmptyHeader] = model.pendingFrames;
    expect(orphan.instrument).toEqual({ symbol: '' });
    expect(first.instrument).toEqual(toyota);
    expect(second.instrument).toBe(first.instrument);
    expect(afterEmptyHeader.instrument).toEqual({ symbol: '' });
  });

  it('keeps the board as recorded and reads markers as local times of day', () => {
    const model = new ReplayAccumulator();
    model.takeChunk([
      JSON.stringify({ t: 'segStart', ms: at(9, 0, 0, 250) }),
      JSON.stringify({ t: 'f', ms: at(9), board: { extra: [1], daily: { volume: 5 } } }),
      JSON.stringify({ t: 'segEnd', ms: at(11, 30) }),
    ]);
    expect(model.segmentMarkers).toEqual([
      { kind: 'start', ms: 9 * H + 250 },
      { kind: 'end', ms: 11 * H + 30 * M },
    ]);
    expect(model.pendingFrames[0].board).toEqual({ extra: [1], daily: { volume: 5 } });
  });

  it('sorts by instant at completion, keeping arrival order among equal instants', () => {
    const model = new ReplayAccumulator();
    model.takeChunk([f(at(9, 0, 2), { n: 'c' }), f(at(9, 0, 1), { n: 'a' })]);
    model.takeChunk([f(at(9, 0, 2), { n: 'd' }), f(at(9, 0, 1), { n: 'b' })]);
    const arrived = model.pendingFrames.slice();
    const { entries } = model.complete();
    expect(entries.map((e) => e.ms)).toEqual([at(9, 0, 1), at(9, 0, 1), at(9, 0, 2), at(9, 0, 2)]);
    expect(entries.map((e) => arrived.indexOf(e))).toEqual([1, 3, 0, 2]);
    expect(model.pendingFrames).toEqual(arrived);
  });
});

const start = (ms: number): SegmentMarker => ({ kind: 'start', ms });
const end = (ms: number): SegmentMarker => ({ kind: 'end', ms });

describe('recorded spans and missing ranges', () => {
  // prettier-ignore
  it.each([
    [
      'a morning and an afternoon',
      [start(9 * H), end(11.5 * H), start(12.5 * H), end(15 * H)],
      null,
      [[8 * H, 9 * H], [11.5 * H, 12.5 * H], [15 * H, 15.5 * H]],
    ],
    ['a start left open until the last frame', [start(9 * H)], 15 * H, [[8 * H, 9 * H], [15 * H, 15.5 * H]]],
    ['a start left open with no frame', [start(9 * H)], null, [[8 * H, 9 * H], [9 * H, 15.5 * H]]],
    ['a span over the whole session', [start(7 * H), end(16 * H)], null, []],
    ['spans from 08:00 to 15:30 exactly', [start(8 * H), end(15.5 * H)], null, []],
    ['no markers', [], 10 * H, []],
    ['an end with no open start', [end(8.5 * H), start(9 * H), end(10 * H)], null, [[8 * H, 9 * H], [10 * H, 15.5 * H]]],
    ['gaps outside the session too', [start(6 * H), end(6.5 * H), start(7 * H), end(16 * H)], null, [[6.5 * H, 7 * H]]],
  ])('%s', (_name, markers, lastFrame, ranges) => {
    expect(missingRanges(recordedSpans(markers, lastFrame))).toEqual(ranges);
  });

  it('closes a span at the next start, and an open start no earlier than itself', () => {
    expect(recordedSpans([start(9 * H), start(10 * H), end(11 * H)], null)).toEqual([
      [9 * H, 10 * H],
      [10 * H, 11 * H],
    ]);
    expect(recordedSpans([start(9 * H)], null)).toEqual([[9 * H, 9 * H]]);
    expect(recordedSpans([start(10 * H)], 9 * H)).toEqual([[10 * H, 10 * H]]);
  });

  it('closes an open start at the last frame after sorting', () => {
    const model = new ReplayAccumulator();
    model.takeChunk([JSON.stringify({ t: 'segStart', ms: at(9) }), f(at(15)), f(at(10))]);
    expect(model.complete().missingRanges).toEqual([
      [8 * H, 9 * H],
      [15 * H, 15.5 * H],
    ]);
  });
});

describe('rejections as text', () => {
  it.each([
    ['Invalid file path', 'Invalid file path'],
    [{ kind: 'other', message: 'm' }, 'm'],
    [null, 'null'],
  ])('%j reads %s', (value, text) => {
    expect(rejectionText(value)).toBe(text);
  });
});
