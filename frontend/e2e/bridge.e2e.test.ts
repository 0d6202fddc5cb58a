// The bridge's browser mode against the development server, in a real browser.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, type Browser } from './browser.ts';

const baseUrl = inject('baseUrl');
let browser: Browser;
let page: Page;

beforeAll(async () => {
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.goto(baseUrl);
  await page.waitForFunction(() => !!window.__zvTest);
});
afterAll(async () => {
  await browser?.close();
});

interface StreamResult {
  chunks: number[];
  first: string | null;
  complete: number;
  errors: unknown[];
}

// Subscribes to the playback events, asks for the stream, and collects what
// arrives until the stream has ended and a moment more has passed.
function replay(filename: string): Promise<StreamResult> {
  return page.evaluate(async (name) => {
    const bridge = window.__zvTest!;
    const result: StreamResult = { chunks: [], first: null, complete: 0, errors: [] };
    let ended!: () => void;
    const done = new Promise<void>((resolve) => (ended = resolve));
    const offs = [
      await bridge.listenEvent<string[]>('playback-data-chunk', (e) => {
        result.chunks.push(e.payload.length);
        result.first ??= e.payload[0];
      }),
      await bridge.listenEvent('playback-complete', () => {
        result.complete += 1;
        ended();
      }),
      await bridge.listenEvent('playback-error', (e) => {
        result.errors.push(e.payload);
        ended();
      }),
    ];
    await bridge.invokeCommand('load_data_stream', { filename: name });
    await done;
    await new Promise((resolve) => setTimeout(resolve, 300));
    offs.forEach((off) => off());
    return result;
  }, filename);
}

describe('browser mode bridge', () => {
  it('lists the recordings of the data folder', async () => {
    const entries = await page.evaluate(() => window.__zvTest!.invokeCommand('list_saved_data'));
    expect((entries as { filename: string }[]).map((e) => e.filename).sort()).toEqual([
      '7203/7203_20250131.jsonl.zst',
      '7203/7203_20250203.jsonl.zst',
    ]);
  });

  it('streams a recording in chunks and completes once', async () => {
    expect(await replay('7203/7203_20250131.jsonl.zst')).toEqual({
      chunks: [5000, 3],
      first: '{"n":0}',
      complete: 1,
      errors: [],
    });
  });

  it('gives one playback-error with the text of a server-sent error', async () => {
    const result = await replay('7203/7203_20250203.jsonl.zst');
    expect(result.chunks).toEqual([]);
    expect(result.errors).toHaveLength(1);
    expect(result.errors[0]).not.toBe('SSE connection failed');
  });

  it('gives one playback-error when the stream cannot be opened', async () => {
    expect(await replay('7203/none.jsonl.zst')).toEqual({
      chunks: [],
      first: null,
      complete: 0,
      errors: ['SSE connection failed'],
    });
  });

  it('rejects a failed deletion with the server text', async () => {
    const message = await page.evaluate(() =>
      window.__zvTest!.invokeCommand('delete_saved_data', { filename: '../x.jsonl.zst' }).then(
        () => 'resolved',
        (error: Error) => error.message,
      ),
    );
    expect(message).toBe('Invalid file path');
  });
});
