// @vitest-environment node
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { devApiMiddleware, sseEvent } from './devApi.ts';
import { DATA_DIR_ENV } from './savedData.ts';

let root: string;
let base: string;
let server: http.Server;
const savedEnv = process.env[DATA_DIR_ENV];

beforeAll(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-api-'));
  process.env[DATA_DIR_ENV] = root;
  fs.mkdirSync(path.join(root, '7203'));
  fs.writeFileSync(path.join(root, '7203', 'src.txt'), 'a\n\nb\n');
  execFileSync('zstd', [
    '-q',
    path.join(root, '7203', 'src.txt'),
    '-o',
    path.join(root, '7203', '7203_20250131.jsonl.zst'),
  ]);
  fs.rmSync(path.join(root, '7203', 'src.txt'));
  fs.writeFileSync(path.join(root, '7203', '7203_20250203.jsonl.zst'), 'not zstd');
  const middleware = devApiMiddleware();
  server = http.createServer((req, res) =>
    middleware(req, res, () => {
      res.statusCode = 418;
      res.end('next');
    }),
  );
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => {
  server.close();
  fs.rmSync(root, { recursive: true, force: true });
  if (savedEnv === undefined) delete process.env[DATA_DIR_ENV];
  else process.env[DATA_DIR_ENV] = savedEnv;
});

const streamUrl = (name: string) => `${base}/api/load_data_stream?filename=${encodeURIComponent(name)}`;

describe('development server paths', () => {
  it('lists the data folder', async () => {
    const response = await fetch(`${base}/api/list_saved_data`);
    expect(response.status).toBe(200);
    const entries = await response.json();
    expect(entries.map((e: { filename: string }) => e.filename).sort()).toEqual([
      '7203/7203_20250131.jsonl.zst',
      '7203/7203_20250203.jsonl.zst',
    ]);
  });

  it('streams a recording as chunk events, then complete', async () => {
    const response = await fetch(streamUrl('7203/7203_20250131.jsonl.zst'));
    expect(response.headers.get('content-type')).toMatch(/^text\/event-stream/);
    expect(await response.text()).toBe('event: chunk\ndata: ["a","b"]\n\nevent: complete\ndata: null\n\n');
  });

  it('ends a broken recording with one error event', async () => {
    const body = await (await fetch(streamUrl('7203/7203_20250203.jsonl.zst'))).text();
    expect(body).toMatch(/^event: error\ndata: .+\n\n$/);
  });

  it.each([
    ['../etc/passwd', 400, 'Invalid file path'],
    ['7203/none.jsonl.zst', 404, 'File not found: 7203/none.jsonl.zst'],
  ])('refuses to stream %s', async (name, status, text) => {
    const response = await fetch(streamUrl(name));
    expect(response.status).toBe(status);
    expect(await response.text()).toBe(text);
  });

  it('deletes through a JSON body and answers a failure with its text', async () => {
    const post = (body: string) =>
      fetch(`${base}/api/delete_saved_data`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
    const refused = await post('{"filename":"a..b.jsonl.zst"}');
    expect([refused.status, await refused.text()]).toEqual([400, 'Invalid file path']);
    expect((await post('{"nope":1}')).status).toBe(400);
    const done = await post('{"filename":"7203/7203_20250203.jsonl.zst"}');
    expect(done.status).toBe(200);
    expect(fs.existsSync(path.join(root, '7203', '7203_20250203.jsonl.zst'))).toBe(false);
  });

  it('leaves every other path to the next handler', async () => {
    expect((await fetch(`${base}/api/other`)).status).toBe(418);
    expect((await fetch(`${base}/api/list_saved_data`, { method: 'POST' })).status).toBe(418);
  });
});

describe('sseEvent', () => {
  it('gives every line of the data its own field', () => {
    expect(sseEvent('error', 'one\ntwo')).toBe('event: error\ndata: one\ndata: two\n\n');
  });
});
