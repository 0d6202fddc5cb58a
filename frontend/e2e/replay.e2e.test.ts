// The replay view in browser mode: recordings served by the development
// server from the test data folder.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { consoleLines, openBrowser, screenshot, type Browser } from './browser.ts';
import { removeRecordings, writeGeneratedDay } from './replayFiles.ts';

const baseUrl = inject('baseUrl');
const dataDir = inject('dataDir');
let browser: Browser;
let page: Page;
let consoleText: string[];
let day: string;

beforeAll(async () => {
  day = writeGeneratedDay(dataDir, '7203_20250131.jsonl.zst', { frames: 6000 });
  browser = await openBrowser();
  page = await browser.context.newPage();
  consoleText = consoleLines(page);
  await page.goto(baseUrl);
  await page.waitForFunction(() => !!window.__zvTest);
  await page.getByRole('dialog').getByRole('button', { name: '閉じる' }).click();
});
afterAll(async () => {
  await browser?.close();
  removeRecordings(dataDir);
});

const open = (filename: string) => page.evaluate((name) => window.__zvTest!.openRecording(name), filename);

describe('replay in browser mode', () => {
  it('opens a recording at its first recorded second', async () => {
    const before = consoleText.length;
    await open(day);
    await page.getByTestId('replay').waitFor();
    await screenshot(page, 'replay-opened');
    expect(await page.getByTestId('instrument-name').textContent()).toBe('トヨタ自動車');
    expect(consoleText.slice(before).filter((l) => !l.startsWith('log'))).toEqual([]);
  });
});
