// The replay view in desktop mode, with a stand-in host that streams a
// generated recording step by step: the loading face and its percentages.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, screenshot, type Browser } from './browser.ts';
import { replayPageHost } from './replayHost.ts';

const baseUrl = inject('baseUrl');
let browser: Browser;
let page: Page;

beforeAll(async () => {
  browser = await openBrowser();
  page = await browser.context.newPage();
  await page.addInitScript(replayPageHost, { frames: 12_000 });
  await page.goto(baseUrl);
  await page.waitForFunction(() => !!window.__zvTest);
});
afterAll(async () => {
  await browser?.close();
});

const step = () => page.evaluate(() => (window as unknown as { __replayStep(): void }).__replayStep());
const listeners = () =>
  page.evaluate(() => (window as unknown as { __replayListeners(): string[] }).__replayListeners());

describe('replay in desktop mode', () => {
  it('shows the spinning indicator, then the share read, then the replay', async () => {
    await page.evaluate(() => window.__zvTest!.openRecording('7203/7203_20250131.jsonl.zst'));
    const loading = page.getByTestId('replay-loading');
    await loading.waitFor();
    await page.waitForFunction(() => document.querySelector('[role="progressbar"]') !== null);
    expect(await loading.textContent()).toBe('');
    expect(await loading.getByRole('progressbar').getAttribute('aria-valuenow')).toBeNull();
    await page.waitForFunction(
      () => (window as unknown as { __replayListeners(): string[] }).__replayListeners().length === 4,
    );
    await step();
    await loading.getByText('41%').waitFor();
    expect(await loading.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('41');
    await screenshot(page, 'replay-loading');
    await step();
    await loading.getByText('83%').waitFor();
    await step();
    await page.getByTestId('replay').waitFor();
    expect(await page.getByTestId('frame-counter').textContent()).toBe('1 / 12000');
  });

  it('releases its four subscriptions when left', async () => {
    expect((await listeners()).sort()).toEqual([
      'playback-complete',
      'playback-data-chunk',
      'playback-error',
      'playback-progress',
    ]);
    await page.getByRole('button', { name: '戻る', exact: true }).click();
    await page.waitForFunction(
      () => (window as unknown as { __replayListeners(): string[] }).__replayListeners().length === 0,
    );
    expect(await page.locator('.nav-item.active').textContent()).toBe('保存データ閲覧');
  });
});
