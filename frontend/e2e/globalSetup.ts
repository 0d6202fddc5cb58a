// Builds the page with the test hooks into dist-e2e, fills a temporary data
// folder, and serves both with the development server on 127.0.0.1.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, preview } from 'vite';
import type { TestProject } from 'vitest/node';
import { DATA_DIR_ENV } from '../devserver/savedData.ts';

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
    dataDir: string;
    minVersionUrl: string;
  }
}

const frontendDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

function makeDataFolder(): string {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-e2e-'));
  const dataDir = path.join(root, 'data');
  const folder = path.join(dataDir, '7203');
  fs.mkdirSync(folder, { recursive: true });
  const lines = Array.from({ length: 5003 }, (_, i) => JSON.stringify({ n: i })).join('\n');
  fs.writeFileSync(path.join(folder, 'lines.txt'), `${lines}\n\n`);
  execFileSync('zstd', ['-q', path.join(folder, 'lines.txt'), '-o', path.join(folder, '7203_20250131.jsonl.zst')]);
  fs.rmSync(path.join(folder, 'lines.txt'));
  fs.writeFileSync(path.join(folder, '7203_20250203.jsonl.zst'), 'not zstd at all');
  return dataDir;
}

export default async function setup(project: TestProject) {
  const dataDir = makeDataFolder();
  const manifestPort = await freePort();
  // No server listens there; tests that want a manifest answer it themselves.
  const minVersionUrl = `http://127.0.0.1:${manifestPort}/min_version.json`;
  process.env.ZV_TEST_HOOKS = '1';
  // A build that checks for updates: the stand-in host answers the updater's
  // check, the page reads the manifest itself.
  process.env.ZV_UPDATE_ENDPOINT = `http://127.0.0.1:${manifestPort}/update.json`;
  process.env.ZV_MIN_VERSION_URL = minVersionUrl;
  process.env.ZV_OUT_DIR = 'dist-e2e';
  process.env[DATA_DIR_ENV] = dataDir;

  // Vitest runs with NODE_ENV=test; the page under test is a production build.
  process.env.NODE_ENV = 'production';
  await build({ root: frontendDir, mode: 'production', logLevel: 'warn' });
  const port = await freePort();
  const server = await preview({
    root: frontendDir,
    logLevel: 'warn',
    preview: { host: '127.0.0.1', port, strictPort: true, open: false },
  });

  project.provide('baseUrl', `http://127.0.0.1:${port}`);
  project.provide('dataDir', dataDir);
  project.provide('minVersionUrl', minVersionUrl);

  return async () => {
    await server.close();
    fs.rmSync(path.dirname(dataDir), { recursive: true, force: true });
  };
}
