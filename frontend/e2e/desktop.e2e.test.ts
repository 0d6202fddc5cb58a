// The page in desktop mode, with a stand-in host injected at document start:
// the terms gate, the settings page and the update dialogs.
import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, screenshot, type Browser } from './browser.ts';
import { pageHost, type PageHostOptions } from './fakeHost.ts';

const baseUrl = inject('baseUrl');
const minVersionUrl = inject('minVersionUrl');
let browser: Browser;
let page: Page;

beforeAll(async () => {
  browser = await openBrowser();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await page?.close();
});

async function openWithHost(options: Partial<PageHostOptions>, manifest?: unknown): Promise<Page> {
  page = await browser.context.newPage();
  await page.addInitScript(pageHost, { store: {}, update: null, homeDir: '/home/tester', ...options });
  if (manifest !== undefined) {
    await page.route(minVersionUrl, (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(manifest) }),
    );
  }
  await page.goto(baseUrl);
  return page;
}

const hostCalls = (cmd: string) =>
  page.evaluate(
    (name) =>
      (window as unknown as { __hostCalls: { cmd: string; args: unknown }[] }).__hostCalls
        .filter((c) => c.cmd === name)
        .map((c) => c.args),
    cmd,
  );

const release = { rid: 9, currentVersion: '1.0.0', version: '1.1.0', body: '・板表示の改善\n・不具合の修正' };

describe('desktop mode', () => {
  it('asks for consent, then stores it, reports it and opens the shell', async () => {
    await openWithHost({ store: { dataDir: '/srv/rec' } });
    const dialog = page.getByRole('dialog');
    await dialog.getByText('「ゼントロバスク」利用規約および免責事項').waitFor();
    await screenshot(page, 'desktop-terms-gate');
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    expect(await dialog.isVisible()).toBe(true);
    const accept = dialog.getByRole('button', { name: '同意して利用を開始する' });
    expect(await accept.isDisabled()).toBe(true);
    await dialog.getByLabel('上記の利用規約および免責事項を読み、自己責任の下で利用することに同意します').check();
    await accept.click();
    await page.locator('.nav-item.active', { hasText: 'データ収集' }).waitFor();
    expect(await hostCalls('plugin:store|set')).toEqual([{ rid: 1, key: 'eulaAcceptedVersion', value: 1 }]);
    expect(await hostCalls('report_eula_accepted')).toEqual([{ version: 1 }]);
    expect(await hostCalls('plugin:updater|check')).toHaveLength(1);
  });

  it('shows the stored folder and the version on the settings page, and saves a change', async () => {
    await openWithHost({ store: { eulaAcceptedVersion: 1, dataDir: '/srv/rec' } });
    await page.locator('.nav-item', { hasText: '設定' }).click();
    const field = page.getByRole('textbox', { name: '保存ディレクトリ' });
    await page.getByTestId('app-version').getByText('1.0.0').waitFor();
    expect(await field.inputValue()).toBe('/srv/rec');
    await field.fill('/srv/other');
    await page.getByRole('button', { name: '設定を保存' }).click();
    await page.getByText('設定を保存しました').waitFor();
    await screenshot(page, 'desktop-settings-saved');
    expect(await hostCalls('plugin:store|set')).toEqual([{ rid: 1, key: 'dataDir', value: '/srv/other' }]);
  });

  it('shows the home-based default folder when none is stored', async () => {
    await openWithHost({ store: { eulaAcceptedVersion: 1 } });
    await page.locator('.nav-item', { hasText: '設定' }).click();
    const field = page.getByRole('textbox', { name: '保存ディレクトリ' });
    await page.waitForFunction(() => !document.querySelector('input[aria-label="保存ディレクトリ"]:disabled'));
    expect(await field.inputValue()).toBe('/home/tester/zentrovask/data');
    expect(await field.getAttribute('placeholder')).toBe('/home/tester/zentrovask/data');
    expect(await page.getByRole('button', { name: '設定を保存' }).isDisabled()).toBe(true);
  });

  it('offers a release that can be put off', async () => {
    await openWithHost({ store: { eulaAcceptedVersion: 1 }, update: release }, { min_version: '1.0.0' });
    const dialog = page.getByRole('dialog');
    await dialog.getByText('アップデートがあります', { exact: true }).waitFor();
    expect(await dialog.textContent()).toContain('新しいバージョン 1.1.0 が利用可能です。');
    await screenshot(page, 'desktop-update-available');
    await dialog.getByRole('button', { name: '後で' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('requires a release when the manifest names a newer minimum', async () => {
    await openWithHost({ store: { eulaAcceptedVersion: 1 }, update: release }, { min_version: '1.0.1' });
    const dialog = page.getByRole('dialog');
    await dialog.getByText('アップデートが必要です', { exact: true }).waitFor();
    expect(await dialog.getByRole('button').allTextContents()).toEqual(['アップデートして再起動']);
    await screenshot(page, 'desktop-update-required');
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    expect(await dialog.isVisible()).toBe(true);
  });

  it('keeps running and tells why when the installed version cannot be started', async () => {
    const error = 'the new program ended before its window was shown (exit status 127)';
    await openWithHost({ store: { eulaAcceptedVersion: 1 }, update: release, restartError: error });
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'アップデートして再起動' }).click();
    await dialog.getByText('アップデートエラー', { exact: true }).waitFor();
    expect(await dialog.textContent()).toContain(
      `新しいバージョンが起動しなかったため、アップデートを取り消しました。このバージョンのままお使いいただけます。理由: ${error}`,
    );
    await screenshot(page, 'desktop-update-restart-failed');
    await dialog.getByRole('button', { name: '閉じる' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.nav-item', { hasText: '設定' }).click();
    await page.getByTestId('app-version').getByText('1.0.0').waitFor();
  });

  it('tells that support has ended when no release is found', async () => {
    await openWithHost({ store: { eulaAcceptedVersion: 1 } }, { min_version: '2.0.0' });
    const dialog = page.getByRole('dialog');
    await dialog.getByText('アップデートエラー', { exact: true }).waitFor();
    expect(await dialog.textContent()).toContain(
      '現在のバージョンはサポートが終了していますが、利用可能な新しいバージョンが見つかりませんでした。サポートにお問い合わせください。',
    );
  });

  it('applies no minimum when the manifest cannot be had', async () => {
    await openWithHost({ store: { eulaAcceptedVersion: 1 } });
    await page.locator('.nav-item.active', { hasText: 'データ収集' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
    expect(await page.getByRole('dialog').count()).toBe(0);
  });
});
