// The saved data page in browser mode, against the development server and a
// data folder with recordings of its own: listing, filters, sticky day
// headers, deletion after a confirmation, and the way into the replay.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { consoleLines, openBrowser, screenshot, type Browser } from './browser.ts';
import { writeRecording } from './recordings.ts';

const baseUrl = inject('baseUrl');
const dataDir = inject('dataDir');
const FOLDER = 'saved-page';
let browser: Browser;
let page: Page;
let consoleText: string[];

// Twenty recordings of one day (enough to scroll), a few days, a code the
// securities list does not know, a name without a day, and one to delete.
const FILES: [string, string, string][] = [
  ['1301', '極洋', '20240610'],
  ['130A', 'Ｖｅｒｉｔａｓ　Ｉｎ　Ｓｉｌｉｃｏ', '20240610'],
  ['9999', '', '20240607'],
  ['6758', 'ソニーグループ', '20240605'],
  ...Array.from({ length: 20 }, (_, i): [string, string, string] => [String(8000 + i), '', '20240603']),
];
const UNDATED = `${FOLDER}/1301_20240607_2.jsonl.zst`;
const TO_DELETE = `${FOLDER}/6758_20240605.jsonl.zst`;
const TIMING = `${FOLDER}/6758_20240605.timing.zst`;

beforeAll(async () => {
  for (const [code, name, date] of FILES) {
    writeRecording(dataDir, `${FOLDER}/${code}_${date}.jsonl.zst`, { code, name, date, timing: code === '6758' });
  }
  writeRecording(dataDir, UNDATED, { code: '1301', name: '極洋', date: '20240607' });
  browser = await openBrowser();
  page = await browser.context.newPage();
  consoleText = consoleLines(page);
  await page.goto(baseUrl);
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: '閉じる' }).click();
  await dialog.waitFor({ state: 'detached' });
});
afterAll(async () => {
  await browser?.close();
  fs.rmSync(path.join(dataDir, FOLDER), { recursive: true, force: true });
});

async function total(): Promise<number> {
  const response = await fetch(`${baseUrl}/api/list_saved_data`);
  return ((await response.json()) as unknown[]).length;
}

const headers = () => page.getByTestId('day-header').allTextContents();
const count = () => page.getByTestId('saved-count').textContent();

async function openSavedPage(): Promise<void> {
  await page.locator('.nav-item', { hasText: '保存データ閲覧' }).click();
  await page.getByTestId('day-header').first().waitFor();
}

describe('saved data page', () => {
  it('lists the recordings by day, newest first, with names from the securities list', async () => {
    await openSavedPage();
    const all = await total();
    expect(await count()).toBe(`${all} / ${all} 件`);
    const days = await headers();
    expect(days[0]).toMatch(/^不明[0-9]+ 銘柄$/);
    expect(days).toEqual(
      expect.arrayContaining(['2024年6月10日 (月)2 銘柄', '2024年6月7日 (金)1 銘柄', '2024年6月3日 (月)20 銘柄']),
    );
    const line = page.locator('li.MuiListItem-root', { hasText: '130A' });
    expect(await line.textContent()).toContain('Ｖｅｒｉｔａｓ　Ｉｎ　Ｓｉｌｉｃｏ');
    expect(await line.textContent()).toMatch(/[0-9.]+ KB$/);
    await screenshot(page, 'browser-saved-list');
  });

  it('keeps a day header at the top while its group scrolls', async () => {
    await page.getByRole('combobox', { name: '日付' }).click();
    await page.getByRole('option', { name: '2024年6月3日 (月)' }).click();
    const area = page.getByTestId('saved-list');
    await area.evaluate((el) => (el.scrollTop = 400));
    const offset = await page.evaluate(() => {
      const list = document.querySelector('[data-testid="saved-list"]')!.getBoundingClientRect();
      const header = document.querySelector('[data-testid="day-header"]')!.getBoundingClientRect();
      return Math.round(header.top - list.top);
    });
    expect(offset).toBe(0);
    await screenshot(page, 'browser-saved-sticky');
    // A new filter brings the list back to its top.
    await page.getByText('すべてクリア').click();
    expect(await area.evaluate((el) => el.scrollTop)).toBe(0);
  });

  it('narrows by code and by day with chips that remove each filter', async () => {
    const codeField = page.getByRole('combobox', { name: '銘柄' });
    await codeField.click();
    await codeField.pressSequentially('極洋');
    expect(await page.getByRole('option').allTextContents()).toEqual(['1301 極洋']);
    await page.getByRole('option', { name: '1301 極洋' }).click();
    const all = await total();
    expect(await count()).toBe(`2 / ${all} 件`);
    expect(await headers()).toEqual(['不明1 銘柄', '2024年6月10日 (月)1 銘柄']);

    await page.getByRole('combobox', { name: '日付' }).click();
    await page.getByRole('option', { name: '不明' }).click();
    expect(await count()).toBe(`1 / ${all} 件`);
    expect(await page.getByTestId('active-filters').textContent()).toBe('フィルタ:1301 極洋不明すべてクリア');
    await screenshot(page, 'browser-saved-filtered');

    await page
      .getByTestId('active-filters')
      .locator('.MuiChip-root', { hasText: '不明' })
      .locator('.MuiChip-deleteIcon')
      .click();
    expect(await count()).toBe(`2 / ${all} 件`);
    await page.getByText('すべてクリア').click();
    expect(await count()).toBe(`${all} / ${all} 件`);
  });

  it('deletes a recording and its companion only after confirmation', async () => {
    const all = await total();
    const line = page.locator('li.MuiListItem-root', { hasText: '6758' });
    await line.getByRole('button', { name: '削除' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('データの削除').waitFor();
    expect(await dialog.textContent()).toContain('6758 ソニーグループ のデータを削除しますか？');
    expect(await dialog.textContent()).toContain(`ファイル: ${TO_DELETE}`);
    await screenshot(page, 'browser-saved-delete-dialog');
    await dialog.getByRole('button', { name: 'キャンセル' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(fs.existsSync(path.join(dataDir, TO_DELETE))).toBe(true);
    expect(fs.existsSync(path.join(dataDir, TIMING))).toBe(true);

    await line.getByRole('button', { name: '削除' }).click();
    await dialog.getByRole('button', { name: '削除' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(
      (n) => document.querySelector('[data-testid="saved-count"]')?.textContent === n,
      `${all - 1} / ${all - 1} 件`,
    );
    expect(fs.existsSync(path.join(dataDir, TO_DELETE))).toBe(false);
    expect(fs.existsSync(path.join(dataDir, TIMING))).toBe(false);
    expect(await headers()).not.toContain('2024年6月5日 (水)1 銘柄');
    expect(consoleText.filter((l) => /Failed to (delete|fetch saved data)/.test(l))).toEqual([]);
  });

  it('opens a recording in the replay place and lists afresh on the way back', async () => {
    await page.getByRole('combobox', { name: '銘柄' }).click();
    await page.getByRole('option', { name: '9999' }).click();
    await page.locator('li.MuiListItem-root', { hasText: '9999' }).getByText('9999').first().click();
    await page.getByTestId('saved-count').waitFor({ state: 'detached' });
    expect(await page.locator('.nav-item.active').allTextContents()).toEqual(['保存データ閲覧']);

    await page.locator('.nav-item', { hasText: '保存データ閲覧' }).click();
    await page.getByTestId('day-header').first().waitFor();
    expect(await page.getByTestId('active-filters').count()).toBe(0);
    const all = await total();
    expect(await count()).toBe(`${all} / ${all} 件`);
  });
});
