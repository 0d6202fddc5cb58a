// Recordings for the replay's browser tests, written into the served data
// folder (and removed again) by the test file that uses them.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { recordingLines, type RecordingOptions } from '../src/replay/testing/generateRecording.ts';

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

export function writeGeneratedDay(dataDir: string, name: string, options: RecordingOptions): string {
  return writeRecording(dataDir, name, recordingLines(options));
}

export function removeRecordings(dataDir: string): void {
  fs.rmSync(path.join(dataDir, REPLAY_FOLDER), { recursive: true, force: true });
}
