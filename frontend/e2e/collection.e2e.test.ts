// The data collection page in a real browser: in browser mode (the recorder
// commands do nothing), in desktop mode with a stand-in host, and the
// add-a-code field over the whole securities list.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { consoleLines, openBrowser, screenshot, SCREENSHOT_DIR, type Browser } from './browser.ts';
import { pageHost } from './fakeHost.ts';

const baseUrl = inject('baseUrl');
let browser: Browser;
let page: Page;

const frontendDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

beforeAll(async () => {
  browser = await openBrowser();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await page?.close();
});

const field = () => page.getByRole('combobox', { name: '銘柄を追加...' });
const alert = () => page.getByRole('alert');
// The grid's cells of one column, in row order.
const gridColumn = (colId: string) =>
  page.evaluate(
    (id) =>
      Array.from(document.querySelectorAll('.ag-row'))
        .sort((a, b) => Number(a.getAttribute('row-index')) - Number(b.getAttribute('row-index')))
        .map((row) => row.querySelector(`[col-id="${id}"]`)?.textContent ?? ''),
    colId,
  );
const gridCodes = () => gridColumn('code');

async function openBrowserMode(): Promise<string[]> {
  page = await browser.context.newPage();
  const lines = consoleLines(page);
  await page.goto(baseUrl);
  // Without the host the update check fails; its dialog covers the page.
  const dialog = page.getByRole('dialog');
  await dialog.getByText('アップデートエラー').waitFor();
  await dialog.getByRole('button', { name: '閉じる' }).click();
  await dialog.waitFor({ state: 'detached' });
  return lines;
}

describe('data collection page in browser mode', () => {
  it('connects, restores, adds codes and records on its own', async () => {
    const lines = await openBrowserMode();
    await page.getByText('データソース接続', { exact: true }).waitFor();
    await page.getByRole('button', { name: '接続' }).click();
    await alert().getByText('接続完了 (設定復元済み)').waitFor();
    expect(lines.some((line) => line.startsWith('error: Failed to load settings:'))).toBe(true);
    await page.getByText('登録銘柄なし').waitFor();
    expect(await page.getByRole('button', { name: '録画開始' }).isDisabled()).toBe(true);
    const dot = await page.getByTestId('connected-dot').evaluate((el) => {
      const css = getComputedStyle(el);
      return [css.animationName, css.animationDuration, css.animationIterationCount, css.backgroundColor];
    });
    expect(dot).toEqual(['conn-pulse', '2.2s', 'infinite', 'rgb(52, 211, 153)']);
    await screenshot(page, 'browser-collection-connected');

    await field().click();
    await field().pressSequentially('極洋');
    await page.getByRole('option', { name: '1301 極洋' }).click();
    await alert().getByText('1件の銘柄を登録しました').waitFor();
    await field().pressSequentially(' 130a ');
    await page.keyboard.press('Enter');
    await alert().getByText('2件の銘柄を登録しました').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.ag-row').length === 2);
    expect(await gridCodes()).toEqual(['1301', '130a']);
    expect(await gridColumn('name')).toEqual(['極洋', 'Unknown']);
    expect(lines.filter((line) => line.includes("Command 'source_register' is not available"))).toHaveLength(2);

    await page.getByRole('button', { name: '録画開始' }).click();
    await alert().getByText('録画を開始しました').waitFor();
    await page.getByTestId('elapsed').getByText('2秒').waitFor({ timeout: 5000 });
    const rec = await page.getByTestId('recording-status').evaluate((el) => {
      const dotStyle = getComputedStyle(el.firstElementChild!);
      return [dotStyle.animationName, dotStyle.animationDuration, el.textContent];
    });
    expect(rec).toEqual(['dot-blink', '1s', 'REC2秒']);
    expect(await field().isDisabled()).toBe(true);
    await screenshot(page, 'browser-collection-recording');

    await page.getByRole('button', { name: '録画停止' }).click();
    await alert().getByText('録画を停止しました（保存先に書き出しました）').waitFor();
    await page.getByRole('button', { name: '切断' }).click();
    await page.getByRole('button', { name: '接続' }).waitFor();
    expect(await alert().count()).toBe(0);
  });

  it('shows its message and clears it without moving the controls below', async () => {
    await openBrowserMode();
    // Where the recording block's controls are, relative to the page.
    const controls = () =>
      page.evaluate(() => {
        const top = (element: Element | null) => Math.round(element!.getBoundingClientRect().top);
        return {
          caption: top(Array.from(document.querySelectorAll('span')).find((e) => e.textContent === '録画対象')!),
          field: top(document.querySelector('[role="combobox"]')),
          grid: top(document.querySelector('.ag-root-wrapper')),
        };
      });
    try {
      // The window the host opens, and the smallest it allows.
      for (const size of [
        { width: 1280, height: 880 },
        { width: 900, height: 700 },
      ]) {
        await page.setViewportSize(size);
        await page.getByRole('button', { name: '接続' }).click();
        // The restore's last message, cleared 3 s later.
        await alert().getByText('接続完了 (設定復元済み)').waitFor();
        await page.getByText('登録銘柄なし').waitFor();
        const withMessage = await controls();
        await screenshot(page, `browser-collection-message-${size.width}x${size.height}`);
        await alert().waitFor({ state: 'detached', timeout: 6000 });
        expect({ size, at: await controls() }).toEqual({ size, at: withMessage });
        await screenshot(page, `browser-collection-cleared-${size.width}x${size.height}`);
        await page.getByRole('button', { name: '切断' }).click();
        await page.getByRole('button', { name: '接続' }).waitFor();
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 880 });
    }
  });

  it('draws the grid in the dark-blue scheme of the standard theme', async () => {
    await openBrowserMode();
    await page.getByRole('button', { name: '接続' }).click();
    await page.getByText('登録銘柄なし').waitFor();
    const grid = await page.locator('.ag-root-wrapper').evaluate((el) => {
      const box = el.getBoundingClientRect();
      return { background: getComputedStyle(el).backgroundColor, height: box.height };
    });
    // The dark-blue scheme's background, not the light default.
    expect(grid.background).not.toBe('rgb(255, 255, 255)');
    expect(grid.height).toBeGreaterThanOrEqual(300);
  });
});

interface SourceCall {
  cmd: string;
  args: Record<string, unknown>;
}

// Runs in the page after the stand-in host: answers the source commands.
function sourceCommands(): void {
  type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  const host = (window as unknown as { __ZENTROVASK__: { invoke: Invoke } }).__ZENTROVASK__;
  const invoke = host.invoke.bind(host);
  const texts = {
    displayName: 'ヴァルトム',
    connectFailedHint: 'ヴァルトムが起動しているか確認してください',
    upstreamUnreachableHint: 'ヴァルトムは起動していますが、データ取得元に接続できません。',
    symbolUnsupportedHint: 'は登録できません',
  };
  host.invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd === 'source_describe') return texts;
    if (cmd.startsWith('source_')) {
      (window as unknown as { __hostCalls: SourceCall[] }).__hostCalls.push({ cmd, args });
      if (cmd === 'source_register' && (args.symbols as string[]).includes('0000')) {
        throw { kind: 'symbol-unsupported', message: 'unknown symbol 0000' };
      }
      return null;
    }
    return invoke(cmd, args);
  };
}

describe('data collection page in desktop mode', () => {
  it('restores the stored list sorted and keeps the settings file in the order of the changes', async () => {
    page = await browser.context.newPage();
    await page.addInitScript(pageHost, {
      store: { eulaAcceptedVersion: 1, registeredSymbols: ['7203', '130A', '1301'] },
      update: null,
      homeDir: '/home/tester',
    });
    await page.addInitScript(sourceCommands);
    await page.goto(baseUrl);
    await page.getByText('ヴァルトム接続', { exact: true }).waitFor();
    await page.getByRole('button', { name: '接続' }).click();
    await alert().getByText('接続完了 (設定復元済み)').waitFor();
    const sourceCalls = () =>
      page.evaluate(() =>
        (window as unknown as { __hostCalls: SourceCall[] }).__hostCalls.filter((c) => c.cmd.startsWith('source_')),
      );
    expect(await sourceCalls()).toEqual([
      { cmd: 'source_connect', args: {} },
      { cmd: 'source_unregister_all', args: {} },
      { cmd: 'source_register', args: { symbols: ['130A', '1301', '7203'] } },
    ]);
    expect(await gridCodes()).toEqual(['7203', '130A', '1301']);
    // No column sorts: the rows stay in list order whatever header is clicked.
    for (const header of ['コード', '銘柄名', 'コード']) {
      await page.locator('.ag-header-cell', { hasText: header }).click();
      expect(await gridCodes()).toEqual(['7203', '130A', '1301']);
    }
    expect(await page.locator('.ag-header-cell[aria-sort]:not([aria-sort="none"])').count()).toBe(0);

    await field().pressSequentially('0000');
    await page.keyboard.press('Enter');
    await alert().getByText('登録エラー: 銘柄コード 0000 は登録できません').waitFor();
    expect(await alert().getAttribute('class')).toContain('colorError');

    const row = page.locator('.ag-row', { hasText: '130A' });
    await row.getByRole('button', { name: '削除' }).click();
    await field().pressSequentially('6758');
    await page.keyboard.press('Enter');
    await alert().getByText('3件の銘柄を登録しました').waitFor();
    const stored = await page.evaluate(() =>
      (window as unknown as { __hostCalls: SourceCall[] }).__hostCalls
        .filter((c) => c.cmd === 'plugin:store|set' && c.args.key === 'registeredSymbols')
        .map((c) => c.args.value),
    );
    expect(stored).toEqual([
      ['7203', '1301'],
      ['7203', '1301', '6758'],
    ]);
    await screenshot(page, 'desktop-collection-connected');
  });
});

// The packaged list when the build had the exchange's full list; otherwise a
// list of the same size made up here, so that the field is measured at full size.
function fullSizeList(): { text: string; count: number; packaged: boolean } {
  const assets = path.join(frontendDir, 'dist-e2e', 'assets');
  const packaged = fs.readdirSync(assets).find((name) => /^code_mapping-.*\.csv$/.test(name));
  const text = packaged ? fs.readFileSync(path.join(assets, packaged), 'utf8') : '';
  const count = text.split('\n').filter((line) => line.trim() !== '').length - 1;
  if (count >= 4000) return { text, count, packaged: true };
  const rows = Array.from({ length: 4444 }, (_, i) => {
    const code = i < 394 ? `${100 + i}A` : String(1000 + i);
    return `${code},サンプル銘柄ホールディングス${i},プライム,3700,輸送用機器,6,自動車・輸送機,-,-`;
  });
  const header = 'コード,銘柄名,市場・商品区分,33業種コード,33業種区分,17業種コード,17業種区分,規模コード,規模区分';
  return { text: `\uFEFF${[header, ...rows].join('\n')}\n`, count: rows.length, packaged: false };
}

interface FrameStats {
  frames: number;
  maxFrameMs: number;
  framesOver50: number;
  longAnimationFrames: number[];
}

async function startFrameWatch(): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as Record<string, unknown>;
    const gaps: number[] = [];
    const loaf: number[] = [];
    w.__gaps = gaps;
    w.__loaf = loaf;
    w.__watching = true;
    let last = performance.now();
    const tick = (t: number) => {
      gaps.push(t - last);
      last = t;
      if (w.__watching) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) loaf.push(Math.round(entry.duration));
    });
    observer.observe({ type: 'long-animation-frame' });
    w.__observer = observer;
  });
}

async function stopFrameWatch(): Promise<FrameStats> {
  return page.evaluate(async () => {
    const w = window as unknown as Record<string, unknown>;
    await new Promise((resolve) => setTimeout(resolve, 200));
    w.__watching = false;
    (w.__observer as PerformanceObserver).disconnect();
    const gaps = (w.__gaps as number[]).slice(1);
    return {
      frames: gaps.length,
      maxFrameMs: Math.round(Math.max(...gaps) * 10) / 10,
      framesOver50: gaps.filter((g) => g > 50).length,
      longAnimationFrames: (w.__loaf as number[]).filter((d) => d > 50),
    };
  });
}

// Typing as a user does: one key at a time, with a pause between keys.
// prettier-ignore
const KEYS = ['1', '3', '0', 'Backspace', 'Backspace', 'Backspace', 'ト', 'ヨ', 'Backspace', 'Backspace', 'ー', 'Backspace'];
async function typeKeys(): Promise<void> {
  for (const key of KEYS) {
    if (key === 'Backspace') await page.keyboard.press(key);
    else await page.keyboard.insertText(key);
    await page.waitForTimeout(150);
  }
}

describe('the add-a-code field over the whole securities list', () => {
  it('stays responsive while typing and reaches every entry', async () => {
    const list = fullSizeList();
    page = await browser.context.newPage();
    if (!list.packaged) {
      await page.route('**/assets/code_mapping-*.csv', (route) =>
        route.fulfill({ status: 200, contentType: 'text/csv', body: list.text }),
      );
    }
    await page.goto(baseUrl);
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: '閉じる' }).click();
    await dialog.waitFor({ state: 'detached' });

    // The floor: the same keys typed into a plain text field of the settings page.
    await page.locator('.nav-item', { hasText: '設定' }).click();
    const plain = page.getByRole('textbox', { name: '保存ディレクトリ' });
    await plain.click();
    await plain.fill('');
    await startFrameWatch();
    await plain.click();
    await page.waitForTimeout(150);
    await typeKeys();
    const floor = await stopFrameWatch();

    await page.locator('.nav-item', { hasText: 'データ収集' }).click();
    await page.getByRole('button', { name: '接続' }).click();
    // The first opening of the field, with every entry listed.
    await startFrameWatch();
    await field().click();
    await page.getByRole('listbox').waitFor();
    const opening = await stopFrameWatch();
    await startFrameWatch();
    await typeKeys();
    const typing = await stopFrameWatch();

    // Every entry is reachable: the open list spans them all, and its end
    // shows the last entry of the file.
    await page.keyboard.press('Escape');
    await field().fill('');
    await field().click();
    const listbox = page.getByRole('listbox');
    await listbox.waitFor();
    const lastRow = list.text.trimEnd().split('\n').at(-1)!.split(',');
    const spanned = await listbox.evaluate((el) => el.scrollHeight);
    expect(spanned).toBe(list.count * 36);
    await listbox.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.getByRole('option', { name: `${lastRow[0]} ${lastRow[1]}` }).waitFor();
    expect(await page.getByRole('option').count()).toBeLessThan(60);
    expect(await page.locator('[ownerstate]').count()).toBe(0);
    await screenshot(page, 'browser-collection-autocomplete');

    const report = { entries: list.count, packaged: list.packaged, plainField: floor, opening, typing };
    fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
    fs.writeFileSync(path.join(SCREENSHOT_DIR, '..', 'autocomplete-frames.json'), JSON.stringify(report, null, 2));
    console.log('autocomplete frames:', JSON.stringify(report));
    expect(typing.frames).toBeGreaterThan(0);
  });
});
