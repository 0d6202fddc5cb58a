// The development server's view of the data folder: the same name checks,
// listing rules and texts as the desktop application's recordings store, so
// that the page behaves alike in both modes.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import util from 'node:util';
import type { SavedDataEntry } from '../src/bridge/savedDataEntry';

export const INVALID_FILE_PATH = 'Invalid file path';
export const FILE_NOT_FOUND_PREFIX = 'File not found: ';
export const FAILED_TO_DELETE_PREFIX = 'Failed to delete file: ';

const RECORDING_SUFFIX = '.jsonl.zst';
const TIMING_SUFFIX = '.timing.zst';

// The environment variable that names the folder the development server lists.
export const DATA_DIR_ENV = 'ZV_DEV_DATA_DIR';

export type { SavedDataEntry };

export type Result<T> = { ok: true; value: T } | { ok: false; error: string };

// Read afresh on every request, like the native side reads its settings.
export function resolveDevDataDir(env: NodeJS.ProcessEnv = process.env): string {
  const fromEnv = env[DATA_DIR_ENV];
  if (fromEnv) return fromEnv;
  return path.join(os.homedir(), 'zentrovask', 'data');
}

// "{message} (os error {code})", the form the native side gives I/O errors.
export function ioErrorText(error: unknown): string {
  const e = error as NodeJS.ErrnoException;
  if (typeof e?.errno === 'number') {
    const code = Math.abs(e.errno);
    const entry = util.getSystemErrorMap().get(-code) ?? util.getSystemErrorMap().get(e.errno);
    const message = entry ? entry[1] : e.message;
    return `${message.charAt(0).toUpperCase()}${message.slice(1)} (os error ${code})`;
  }
  return e instanceof Error ? e.message : String(error);
}

export function hasDotDot(filename: string): boolean {
  return filename.includes('..');
}

// Path components as the native containment test sees them: empty parts and
// "." after the first component do not count.
function components(p: string): string[] {
  const parts: string[] = [];
  const raw = p.split('/');
  if (p.startsWith('/')) {
    parts.push('/');
    raw.shift();
  }
  raw.forEach((part, index) => {
    if (part === '') return;
    if (part === '.' && (index > 0 || parts.length > 0)) return;
    parts.push(part);
  });
  return parts;
}

function stripPrefix(p: string, base: string): string | null {
  const whole = components(p);
  const prefix = components(base);
  if (prefix.length > whole.length) return null;
  for (let i = 0; i < prefix.length; i++) {
    if (whole[i] !== prefix[i]) return null;
  }
  return whole.slice(prefix.length).join('/');
}

export function isInside(p: string, dataDir: string): boolean {
  return stripPrefix(p, dataDir) !== null;
}

// Joining an absolute name gives that name, which the containment test refuses.
export function joinDataPath(dataDir: string, filename: string): string {
  if (filename.startsWith('/')) return filename;
  return dataDir.endsWith('/') ? dataDir + filename : `${dataDir}/${filename}`;
}

function pathExists(p: string): boolean {
  if (p.includes('\0')) return false;
  try {
    fs.statSync(p);
    return true;
  } catch {
    return false;
  }
}

// One decimal, ties to the even digit, computed exactly on the byte count.
function tenthsText(bytes: bigint, divisor: bigint): string {
  const scaled = bytes * 10n;
  let tenths = scaled / divisor;
  const twiceRest = (scaled % divisor) * 2n;
  if (twiceRest > divisor || (twiceRest === divisor && tenths % 2n === 1n)) tenths += 1n;
  return `${tenths / 10n}.${tenths % 10n}`;
}

export function sizeText(bytes: number | bigint): string {
  const n = BigInt(bytes);
  if (n <= 1048576n) return `${tenthsText(n, 1024n)} KB`;
  return `${tenthsText(n, 1048576n)} MB`;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function localTimeText(ms: number): string {
  const d = new Date(ms);
  return (
    `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ` +
    `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`
  );
}

function stockNameOf(fileName: string): string {
  const underscore = fileName.indexOf('_');
  return underscore < 0 ? fileName : fileName.slice(0, underscore);
}

function isDirectory(p: string): boolean {
  try {
    return fs.statSync(p).isDirectory();
  } catch {
    return false;
  }
}

function isRecordingFile(p: string): boolean {
  try {
    if (!fs.statSync(p).isFile()) return false;
  } catch {
    return false;
  }
  if (path.extname(p) !== '.zst') return false;
  return !p.endsWith(TIMING_SUFFIX);
}

// Entry names in the order the file system enumerates them (readdir sorts).
function enumerate(dir: string): string[] {
  const handle = fs.opendirSync(dir);
  const names: string[] = [];
  try {
    for (let entry = handle.readSync(); entry; entry = handle.readSync()) names.push(entry.name);
  } finally {
    handle.closeSync();
  }
  return names;
}

export function scanSavedData(dataDir: string): Result<SavedDataEntry[]> {
  try {
    if (!pathExists(dataDir)) {
      try {
        fs.mkdirSync(dataDir, { recursive: true });
      } catch {
        // The listing below reports the failure.
      }
    }
    const entries: SavedDataEntry[] = [];
    for (const folderName of enumerate(dataDir)) {
      const folder = joinDataPath(dataDir, folderName);
      if (!isDirectory(folder)) continue;
      for (const fileName of enumerate(folder)) {
        const file = `${folder}/${fileName}`;
        if (!isRecordingFile(file)) continue;
        const stat = fs.statSync(file);
        const relative = stripPrefix(file, dataDir) ?? file;
        // File systems that keep no birth time report 0: use the current time.
        const created = stat.birthtimeMs > 0 ? stat.birthtimeMs : Date.now();
        entries.push({
          id: relative,
          filename: relative,
          stock_name: stockNameOf(fileName),
          date: localTimeText(created),
          size: sizeText(stat.size),
        });
      }
    }
    return { ok: true, value: entries };
  } catch (error) {
    return { ok: false, error: ioErrorText(error) };
  }
}

export type NameCheck = { ok: true; path: string } | { ok: false; error: string; notFound: boolean };

// The checks a file name passes before it is deleted or streamed, in the
// native order: dot-dot, existence, containment.
export function checkRecordingName(dataDir: string, filename: string): NameCheck {
  if (hasDotDot(filename)) return { ok: false, error: INVALID_FILE_PATH, notFound: false };
  const p = joinDataPath(dataDir, filename);
  if (!pathExists(p)) return { ok: false, error: FILE_NOT_FOUND_PREFIX + filename, notFound: true };
  if (!isInside(p, dataDir)) return { ok: false, error: INVALID_FILE_PATH, notFound: false };
  return { ok: true, path: p };
}

export function deleteDataFile(dataDir: string, filename: string): Result<null> {
  const check = checkRecordingName(dataDir, filename);
  if (!check.ok) return { ok: false, error: check.error };
  try {
    // unlink, not rm: a folder must fail rather than vanish.
    fs.unlinkSync(check.path);
  } catch (error) {
    return { ok: false, error: FAILED_TO_DELETE_PREFIX + ioErrorText(error) };
  }
  if (filename.length >= RECORDING_SUFFIX.length && filename.endsWith(RECORDING_SUFFIX)) {
    const stem = filename.slice(0, filename.length - RECORDING_SUFFIX.length);
    const companion = joinDataPath(dataDir, stem + TIMING_SUFFIX);
    if (isInside(companion, dataDir) && pathExists(companion)) {
      try {
        fs.unlinkSync(companion);
      } catch {
        // A companion left behind does not fail the deletion.
      }
    }
  }
  return { ok: true, value: null };
}
