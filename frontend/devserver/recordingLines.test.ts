// @vitest-environment node
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { isBlankLine, streamRecordingLines } from './recordingLines.ts';

let dir: string;
beforeEach(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-lines-'));
});
afterEach(() => fs.rmSync(dir, { recursive: true, force: true }));

function plain(name: string, content: string | Buffer): string {
  const file = path.join(dir, name);
  fs.writeFileSync(file, content);
  return file;
}

function compressed(name: string, content: string | Buffer): string {
  const source = plain(`${name}.src`, content);
  const file = path.join(dir, name);
  execFileSync('zstd', ['-q', '-f', source, '-o', file]);
  return file;
}

async function stream(file: string, filename = path.basename(file)) {
  const chunks: string[][] = [];
  const end = await streamRecordingLines(file, filename, { chunk: (lines) => void chunks.push(lines) });
  return { chunks, end };
}

const numbered = (n: number, width = 0) =>
  Array.from({ length: n }, (_, i) => `{"n":${i}}`.padEnd(width, ' ')).join('\n') + '\n';

describe('isBlankLine', () => {
  it.each([
    ['', true],
    ['  \t', true],
    ['\u3000', true],
    ['\u0085', true],
    ['\ufeff', false],
    [' x ', false],
  ])('%j: %s', (line, blank) => {
    expect(isBlankLine(line)).toBe(blank);
  });
});

describe('streamRecordingLines', () => {
  it('completes an empty plain file without chunks', async () => {
    expect(await stream(plain('empty.jsonl', ''))).toEqual({ chunks: [], end: { ok: true } });
  });

  it('fails an empty file whose name ends .zst with incomplete frame', async () => {
    expect(await stream(plain('empty.zst', ''))).toEqual({ chunks: [], end: { ok: false, error: 'incomplete frame' } });
  });

  it('sends 5000 kept lines at a time and the rest at the end', async () => {
    const lines = numbered(12345).split('\n');
    lines.splice(10, 0, '', '   ', '\u3000\u3000', '\r');
    const text = lines.join('\n').replace('{"n":3}\n', '{"n":3}\r\n').replace('{"n":4}', '  {"n":4}');
    const { chunks, end } = await stream(compressed('7203_20250131.jsonl.zst', text));
    expect(end).toEqual({ ok: true });
    expect(chunks.map((c) => c.length)).toEqual([5000, 5000, 2345]);
    expect(chunks[0].slice(3, 5)).toEqual(['{"n":3}', '  {"n":4}']);
    expect(chunks[2].at(-1)).toBe('{"n":12344}');
  });

  it.each([
    [4999, [4999]],
    [5000, [5000]],
  ])('%i lines give chunks %j', async (n, sizes) => {
    const { chunks, end } = await stream(compressed('a.jsonl.zst', numbered(n)));
    expect(end).toEqual({ ok: true });
    expect(chunks.map((c) => c.length)).toEqual(sizes);
  });

  it('reads a plain file as it is, a last line without a line end included', async () => {
    const { chunks } = await stream(plain('a.jsonl', 'one\r\n\ntwo\n\ufeff\nthree'));
    expect(chunks).toEqual([['one', 'two', '\ufeff', 'three']]);
  });

  it('decodes frames that follow one another as one text', async () => {
    const first = fs.readFileSync(compressed('1.zst', 'a\nb'));
    const second = fs.readFileSync(compressed('2.zst', 'c\n'));
    const { chunks, end } = await stream(plain('both.zst', Buffer.concat([first, second])));
    expect(end).toEqual({ ok: true });
    expect(chunks).toEqual([['a', 'bc']]);
  });

  it('does not decompress a name ending .ZST: its bytes are not UTF-8', async () => {
    const file = compressed('x.jsonl.zst', numbered(100));
    expect(await stream(file, 'x.jsonl.ZST')).toEqual({
      chunks: [],
      end: { ok: false, error: 'stream did not contain valid UTF-8' },
    });
  });

  it('keeps the full chunks of a truncated recording and then fails with incomplete frame', async () => {
    const whole = fs.readFileSync(compressed('t.zst', numbered(12345, 100)));
    const { chunks, end } = await stream(plain('cut.jsonl.zst', whole.subarray(0, whole.length - 20)));
    expect(end).toEqual({ ok: false, error: 'incomplete frame' });
    expect(chunks.map((c) => c.length)).toEqual([5000, 5000]);
  });

  it('fails on data that is not zstd', async () => {
    const { chunks, end } = await stream(plain('junk.zst', 'definitely not zstd data'));
    expect(chunks).toEqual([]);
    expect(end.ok).toBe(false);
  });

  it('stops at the first line that is not UTF-8 and drops the lines since the last chunk', async () => {
    const text = Buffer.concat([Buffer.from(numbered(5001)), Buffer.from([0xff, 0x0a]), Buffer.from('after\n')]);
    const { chunks, end } = await stream(plain('bad.jsonl', text));
    expect(end).toEqual({ ok: false, error: 'stream did not contain valid UTF-8' });
    expect(chunks.map((c) => c.length)).toEqual([5000]);
  });

  it('reports a file that cannot be opened with the I/O error text', async () => {
    const { end } = await stream(path.join(dir, 'gone.jsonl'));
    expect(end).toEqual({ ok: false, error: 'No such file or directory (os error 2)' });
  });
});
