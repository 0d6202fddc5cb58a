// Recording files for browser tests, written into the test run's data folder.
// The project's recording generator makes them when CTest names it
// (ZV_MAKE_RECORDING); run by hand without it, a few record lines are
// compressed with the zstd command line instead.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export interface RecordingSpec {
  code: string;
  name: string;
  // The trading day, YYYYMMDD.
  date: string;
  // Also write the ".timing.zst" companion beside it.
  timing?: boolean;
}

export const MAKE_RECORDING = process.env.ZV_MAKE_RECORDING ?? '';

// A few plausible record lines of one security on one day.
function recordLines({ code, name, date }: RecordingSpec): string[] {
  const day = `${date.slice(0, 4)}-${date.slice(4, 6)}-${date.slice(6)}`;
  const at = (time: string) => new Date(`${day}T${time}+09:00`).getTime();
  const board = (price: number, volume: number) => ({
    quotes: {
      asks: [
        { price: price + 1, qty: 300 },
        { price: price + 2, qty: 500 },
      ],
      bids: [
        { price, qty: 200 },
        { price: price - 1, qty: 700 },
      ],
    },
    trade: { price, time: '09:00:01', change: 3, changePercent: 0.1 },
    daily: { open: price, high: price + 2, low: price - 2, previousClose: price - 3, volume, vwap: price },
  });
  return [
    { t: 'h', instrument: { symbol: code, name, exchange: '東証' } },
    { t: 'segStart', ms: at('09:00:00') },
    { t: 'f', ms: at('09:00:01'), board: board(3000, 1000) },
    { t: 'f', ms: at('09:00:02'), board: board(3001, 1500) },
    { t: 'segEnd', ms: at('09:00:03') },
  ].map((line) => JSON.stringify(line));
}

function compress(lines: string[], file: string): void {
  const plain = `${file}.plain`;
  fs.writeFileSync(plain, `${lines.join('\n')}\n`);
  execFileSync('zstd', ['-q', '-f', plain, '-o', file]);
  fs.rmSync(plain);
}

// Writes the recording at `relative` (a path inside the data folder, named
// as the test needs) and, when asked, its companion "<stem>.timing.zst".
export function writeRecording(dataDir: string, relative: string, spec: RecordingSpec): void {
  const file = path.join(dataDir, relative);
  const companion = file.replace(/\.jsonl\.zst$/, '.timing.zst');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  if (!MAKE_RECORDING) {
    compress(recordLines(spec), file);
    if (spec.timing) compress(['{"version":1}', '5', '7'], companion);
    return;
  }
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-recording-'));
  try {
    const args = ['--out', out, '--code', spec.code, '--name', spec.name || spec.code, '--date', spec.date];
    execFileSync(MAKE_RECORDING, [...args, '--segment', '09:00-09:02', ...(spec.timing ? ['--timing'] : [])]);
    const stem = path.join(out, spec.code, `${spec.code}_${spec.date}`);
    fs.renameSync(`${stem}.jsonl.zst`, file);
    if (spec.timing) fs.renameSync(`${stem}.timing.zst`, companion);
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
}
