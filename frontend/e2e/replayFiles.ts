// Recordings for the replay's browser tests, written into the served data
// folder (and removed again) by the test file that uses them. A full day comes
// from the project's recording generator when CTest names it
// (ZV_MAKE_RECORDING), and from the front end's own test generator otherwise.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { recordingLines } from '../src/replay/testing/generateRecording.ts';
import { MAKE_RECORDING } from './recordings.ts';

export const REPLAY_FOLDER = 'replay-e2e';

// Writes the lines zstd-compressed under the name; returns the name relative
// to the data folder.
export function writeRecording(dataDir: string, name: string, lines: string[]): string {
  const folder = path.join(dataDir, REPLAY_FOLDER);
  fs.mkdirSync(folder, { recursive: true });
  const plain = path.join(folder, `${name}.plain`);
  fs.writeFileSync(plain, `${lines.join('\n')}\n`);
  execFileSync('zstd', ['-q', '-f', plain, '-o', path.join(folder, name)]);
  fs.rmSync(plain);
  return `${REPLAY_FOLDER}/${name}`;
}

export interface DayFacts {
  filename: string;
  frames: number;
  firstFrameMs: number;
  name: string;
  symbol: string;
  segments: number;
}

// A trading day of 7203 on 2025-01-31, recorded from 08:59 to 11:31 and from
// 12:25 to 15:30, and what a test needs to know of it.
export function writeTradingDay(dataDir: string): DayFacts {
  const name = '7203_20250131.jsonl.zst';
  let filename: string;
  if (MAKE_RECORDING) {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-replay-day-'));
    try {
      // prettier-ignore
      execFileSync(MAKE_RECORDING, [
        '--out', out, '--code', '7203', '--date', '20250131', '--seed', '3',
        '--segment', '08:59-11:31', '--segment', '12:25-15:30',
      ]);
      const folder = path.join(dataDir, REPLAY_FOLDER);
      fs.mkdirSync(folder, { recursive: true });
      fs.copyFileSync(path.join(out, '7203', name), path.join(folder, name));
      filename = `${REPLAY_FOLDER}/${name}`;
    } finally {
      fs.rmSync(out, { recursive: true, force: true });
    }
  } else {
    const H = 3_600_000;
    const M = 60_000;
    filename = writeRecording(
      dataDir,
      name,
      recordingLines({
        frames: 6000,
        segments: [
          [8 * H + 59 * M, 11 * H + 31 * M],
          [12 * H + 25 * M, 15.5 * H],
        ],
      }),
    );
  }
  const text = execFileSync('zstd', ['-dc', path.join(dataDir, filename)], { maxBuffer: 1 << 30 }).toString('utf8');
  let frames = 0;
  let firstFrameMs = NaN;
  let segments = 0;
  let instrument: { name?: string; symbol?: string } = {};
  for (const line of text.split('\n')) {
    if (!line.trim()) continue;
    const value = JSON.parse(line);
    if (value.t === 'f') {
      frames += 1;
      firstFrameMs = Math.min(Number.isNaN(firstFrameMs) ? Infinity : firstFrameMs, value.ms);
    } else if (value.t === 'h' && frames === 0) {
      instrument = value.instrument;
    } else if (value.t === 'segStart') {
      segments += 1;
    }
  }
  return { filename, frames, firstFrameMs, name: instrument.name ?? '', symbol: instrument.symbol ?? '', segments };
}

export function removeRecordings(dataDir: string): void {
  fs.rmSync(path.join(dataDir, REPLAY_FOLDER), { recursive: true, force: true });
}
