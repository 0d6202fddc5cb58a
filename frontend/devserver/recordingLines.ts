// Reads a recording as the native streaming task does: decompressed only when
// its name ends ".zst", split into lines at "\n" with a "\r" before it dropped,
// blank lines (Unicode White_Space only) left out, handed on 5000 at a time.
import fs from 'node:fs/promises';
import { Decompress } from 'fzstd';
import { ioErrorText } from './savedData.ts';

export const PLAYBACK_CHUNK_LINES = 5000;
export const INCOMPLETE_FRAME = 'incomplete frame';
export const INVALID_UTF8 = 'stream did not contain valid UTF-8';

const PLAIN_READ_SIZE = 8192;
// libzstd's recommended streaming input size, as the native reader uses.
const COMPRESSED_READ_SIZE = 131075;
const ZSTD_UNEXPECTED_EOF = 5;

// The Unicode White_Space property (JavaScript's \s differs: it has U+FEFF and lacks U+0085).
const BLANK_LINE = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/;

export function isBlankLine(line: string): boolean {
  return BLANK_LINE.test(line);
}

export interface LineSink {
  chunk(lines: string[]): void | Promise<void>;
  // Checked between reads: the reader stops once the client has gone.
  cancelled?(): boolean;
}

export type StreamEnd = { ok: true } | { ok: false; error: string };

class LineSplitter {
  private pending: Uint8Array[] = [];
  private decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  lines: string[] = [];
  // Set at the first line that is not UTF-8; nothing after it is read.
  error: string | null = null;

  push(bytes: Uint8Array): void {
    if (this.error) return;
    let start = 0;
    for (let i = bytes.indexOf(0x0a); i >= 0; i = bytes.indexOf(0x0a, start)) {
      this.pending.push(bytes.subarray(start, i));
      this.take();
      if (this.error) return;
      start = i + 1;
    }
    if (start < bytes.length) this.pending.push(bytes.slice(start));
  }

  // A last line without "\n" counts.
  finish(): void {
    if (!this.error && this.pending.length > 0) this.take();
  }

  private take(): void {
    const size = this.pending.reduce((n, part) => n + part.length, 0);
    const joined = new Uint8Array(size);
    let offset = 0;
    for (const part of this.pending) {
      joined.set(part, offset);
      offset += part.length;
    }
    this.pending = [];
    let end = joined.length;
    if (end > 0 && joined[end - 1] === 0x0d) end -= 1;
    let text: string;
    try {
      text = this.decoder.decode(joined.subarray(0, end));
    } catch {
      this.error = INVALID_UTF8;
      return;
    }
    if (!isBlankLine(text)) this.lines.push(text);
  }
}

function decompressorError(error: unknown): string {
  const code = (error as { code?: unknown })?.code;
  if (code === ZSTD_UNEXPECTED_EOF) return INCOMPLETE_FRAME;
  return error instanceof Error ? error.message : String(error);
}

export async function streamRecordingLines(fullPath: string, filename: string, sink: LineSink): Promise<StreamEnd> {
  let file: fs.FileHandle;
  try {
    file = await fs.open(fullPath, 'r');
  } catch (error) {
    return { ok: false, error: ioErrorText(error) };
  }
  const splitter = new LineSplitter();
  const compressed = filename.endsWith('.zst');
  const decompressor = compressed ? new Decompress((data) => splitter.push(data)) : null;
  let compressedBytes = 0;

  // Full chunks go out before a failure is reported, as the native reader
  // sends each chunk the moment it is full.
  const flushFullChunks = async () => {
    while (splitter.lines.length >= PLAYBACK_CHUNK_LINES) {
      await sink.chunk(splitter.lines.splice(0, PLAYBACK_CHUNK_LINES));
    }
  };

  try {
    const buffer = new Uint8Array(compressed ? COMPRESSED_READ_SIZE : PLAIN_READ_SIZE);
    for (;;) {
      if (sink.cancelled?.()) return { ok: true };
      let bytesRead: number;
      try {
        ({ bytesRead } = await file.read(buffer, 0, buffer.length, null));
      } catch (error) {
        return { ok: false, error: ioErrorText(error) };
      }
      if (bytesRead === 0) break;
      const bytes = buffer.subarray(0, bytesRead);
      if (decompressor) {
        compressedBytes += bytesRead;
        try {
          decompressor.push(bytes.slice(), false);
        } catch (error) {
          await flushFullChunks();
          return { ok: false, error: splitter.error ?? decompressorError(error) };
        }
      } else {
        splitter.push(bytes.slice());
      }
      await flushFullChunks();
      if (splitter.error) return { ok: false, error: splitter.error };
    }
    if (decompressor) {
      if (compressedBytes === 0) return { ok: false, error: INCOMPLETE_FRAME };
      try {
        decompressor.push(new Uint8Array(0), true);
      } catch (error) {
        await flushFullChunks();
        return { ok: false, error: splitter.error ?? decompressorError(error) };
      }
    }
    splitter.finish();
    await flushFullChunks();
    if (splitter.error) return { ok: false, error: splitter.error };
    if (splitter.lines.length > 0) await sink.chunk(splitter.lines.splice(0));
    return { ok: true };
  } finally {
    await file.close();
  }
}
