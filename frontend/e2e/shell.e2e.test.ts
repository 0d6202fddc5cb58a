// The shell in browser mode: no host, so the terms gate is skipped, the
// settings page cannot read its settings and the update check fails.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { consoleLines, openBrowser, screenshot, type Browser } from './browser.ts';

const baseUrl = inject('baseUrl');
let browser: Browser;
let page: Page;
let consoleText: string[];

beforeAll(async () => {
  browser = await openBrowser();
  page = await browser.context.newPage();
  consoleText = consoleLines(page);
  await page.goto(baseUrl);
});
afterAll(async () => {
  await browser?.close();
});

const activeEntries = () => page.locator('.nav-item.active').allTextContents();
// Secondary texts take the theme's secondary colour, not the primary text colour.
const SECONDARY_TEXT = 'rgb(136, 146, 164)';
const colourOf = (text: string) => page.getByText(text, { exact: true }).evaluate((el) => getComputedStyle(el).color);

describe('browser mode shell', () => {
  it('skips the terms and shows the update check error over the collection page', async () => {
    const dialog = page.getByRole('dialog');
    await dialog.getByText('アップデートエラー').waitFor();
    expect(await dialog.textContent()).toContain(
      'アップデートの確認に失敗しました: Error: desktop host is not available',
    );
    expect(await page.getByText('「ゼントロバスク」利用規約および免責事項').count()).toBe(0);
    await screenshot(page, 'browser-update-error');
    expect(consoleText.some((line) => line.startsWith('error: Failed to check for updates:'))).toBe(true);
    await dialog.getByRole('button', { name: '閉じる' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('opens on the collection entry, lit, with the theme colours', async () => {
    expect(await activeEntries()).toEqual(['データ収集']);
    const styles = await page.evaluate(() => {
      const active = document.querySelector('.nav-item.active')!;
      const idle = document.querySelectorAll('.nav-item:not(.active)')[0];
      const css = (el: Element) => getComputedStyle(el);
      return {
        body: css(document.body).backgroundColor,
        activeBorder: css(active).borderLeftColor,
        activeColor: css(active).color,
        idleColor: css(idle).color,
        sidebarWidth: (document.querySelector('nav') as HTMLElement).getBoundingClientRect().width,
        caption: document.querySelector('nav')!.textContent!.startsWith('メニュー'),
      };
    });
    expect(styles).toEqual({
      body: 'rgb(6, 11, 24)',
      activeBorder: 'rgb(56, 189, 248)',
      activeColor: 'rgb(226, 232, 240)',
      idleColor: 'rgb(136, 146, 164)',
      sidebarWidth: 234,
      caption: true,
    });
    await screenshot(page, 'browser-collection');
  });

  it('paints the page dark before its script has run', async () => {
    // The page as it stands while its script is still on its way.
    const early = await browser.context.newPage();
    try {
      await early.route(/\.js$/, (route) => route.abort());
      await early.goto(baseUrl);
      const painted = await early.evaluate(() => ({
        root: document.getElementById('root')!.childElementCount,
        page: getComputedStyle(document.documentElement).backgroundColor,
      }));
      expect(painted).toEqual({ root: 0, page: 'rgb(6, 11, 24)' });
      await screenshot(early, 'browser-before-the-script');
    } finally {
      await early.close();
    }
  });

  it('marks the sidebar entry the keyboard is on, and none after a click', async () => {
    // The ring of the focused entry, or "none".
    const ring = () =>
      page.evaluate(() => {
        const focused = document.activeElement as HTMLElement;
        if (!focused.classList.contains('nav-item')) return 'none';
        const css = getComputedStyle(focused);
        return css.outlineStyle === 'none' ? 'none' : `${css.outlineStyle} ${css.outlineWidth} ${css.outlineColor}`;
      });
    await page.locator('body').focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement!.textContent)).toBe('保存データ閲覧');
    expect(await ring()).toBe('solid 2px rgb(56, 189, 248)');
    await screenshot(page, 'browser-sidebar-focus');
    await page.keyboard.press('Enter');
    expect(await activeEntries()).toEqual(['保存データ閲覧']);
    await page.locator('.nav-item', { hasText: 'データ収集' }).click();
    expect(await activeEntries()).toEqual(['データ収集']);
    expect(await ring()).toBe('none');
  });

  it('moves the highlight with the pages and keeps the settings page alive', async () => {
    await page.locator('.nav-item', { hasText: '保存データ閲覧' }).click();
    expect(await activeEntries()).toEqual(['保存データ閲覧']);
    await screenshot(page, 'browser-saved-data');

    await page.locator('.nav-item', { hasText: '設定' }).click();
    expect(await activeEntries()).toEqual(['設定']);
    const field = page.getByRole('textbox', { name: '保存ディレクトリ' });
    await page.getByText('設定の読み込みに失敗: Error: desktop host is not available').waitFor();
    expect(await field.inputValue()).toBe('~/zentrovask/data');
    expect(await page.getByText('読み込み中...').count()).toBe(1);
    expect(await colourOf('録画データが保存されるディレクトリを指定します')).toBe(SECONDARY_TEXT);
    await screenshot(page, 'browser-settings');

    await field.fill('/tmp/elsewhere');
    await page.locator('.nav-item', { hasText: 'データ収集' }).click();
    expect(await page.locator('[data-page="settings"]').isVisible()).toBe(false);
    await page.locator('.nav-item', { hasText: '設定' }).click();
    expect(await field.inputValue()).toBe('/tmp/elsewhere');
  });

  it('reads the terms again from the settings page', async () => {
    await page.getByRole('button', { name: '利用規約および免責事項を確認する' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('第6条（利用状況データの収集）').waitFor();
    expect(await colourOf('以上')).toBe(SECONDARY_TEXT);
    await screenshot(page, 'browser-settings-terms');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('lights the saved data entry during a replay and drops it on another entry', async () => {
    await page.evaluate(() => window.__zvTest!.openRecording('7203/7203_20250131.jsonl.zst'));
    expect(await activeEntries()).toEqual(['保存データ閲覧']);
    await page.locator('.nav-item', { hasText: 'データ収集' }).click();
    expect(await activeEntries()).toEqual(['データ収集']);
  });

  it('shows the error card when the replay view fails, and the sidebar stays usable', async () => {
    await page.evaluate(() => window.__zvTest!.openRecording('__crash__'));
    await page.getByText('エラーが発生しました').waitFor();
    expect(await page.getByText('予期せぬエラーにより画面を表示できません。').count()).toBe(1);
    expect(await colourOf('予期せぬエラーにより画面を表示できません。')).toBe(SECONDARY_TEXT);
    const details = await page.getByTestId('error-details').textContent();
    // The error's text, then the component stack (names are minified in the build).
    expect(details).toMatch(/^Error: replay test failure\s+at \S+ \(http:\/\/127\.0\.0\.1/);
    expect(consoleText.some((line) => line.startsWith('error: Uncaught error:'))).toBe(true);
    await screenshot(page, 'browser-error-boundary');

    await page.locator('.nav-item', { hasText: '保存データ閲覧' }).click();
    expect(await page.getByText('エラーが発生しました').count()).toBe(0);
    await page.evaluate(() => window.__zvTest!.openRecording('7203/7203_20250131.jsonl.zst'));
    expect(await page.getByText('エラーが発生しました').count()).toBe(0);
  });

  it('reloads the whole page from the error card', async () => {
    await page.evaluate(() => window.__zvTest!.openRecording('__crash__'));
    await page.getByRole('button', { name: '再読み込み' }).click();
    await page.waitForLoadState('load');
    await page.getByText('アップデートエラー').waitFor();
    expect(await activeEntries()).toEqual(['データ収集']);
  });
});
