// Small recording files for browser tests: record lines compressed with the
// zstd command line, written into the test run's data folder.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// A few plausible record lines of one security on one day.
export function recordLines(code: string, name: string, day: string): string[] {
  const at = (time: string) => new Date(`${day}T${time}+09:00`).getTime();
  const board = (price: number, volume: number) => ({
    quotes: {
      asks: [{ price: price + 1, qty: 300 }, { price: price + 2, qty: 500 }],
      bids: [{ price, qty: 200 }, { price: price - 1, qty: 700 }],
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

// Writes `relative` (a path inside the data folder) as a zstd-compressed file.
export function writeRecording(dataDir: string, relative: string, lines: string[]): string {
  const file = path.join(dataDir, relative);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const plain = `${file}.plain`;
  fs.writeFileSync(plain, `${lines.join('\n')}\n`);
  execFileSync('zstd', ['-q', '-f', plain, '-o', file]);
  fs.rmSync(plain);
  return file;
}
