// The replay view in browser mode: recordings served by the development
// server from the test data folder.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { formatClock, timeOfDayMs } from '../src/market/marketHelpers.ts';
import { consoleLines, openBrowser, screenshot, type Browser } from './browser.ts';
import { MAKE_RECORDING } from './recordings.ts';
import { removeRecordings, writeRecording, writeTradingDay, type DayFacts } from './replayFiles.ts';

const baseUrl = inject('baseUrl');
const dataDir = inject('dataDir');
let browser: Browser;
let page: Page;
let consoleText: string[];
const pageErrors: string[] = [];
let day: DayFacts;
let ladder: string;
let glow: string;
let candles: string;

// The labels of the time line, as a window wide enough shows them all.
const ALL_LABELS = ['8:00', '9:00', '10:00', '11:00', '11:30', '12:30', '13:00', '14:00', '15:00', '15:30'];

const at = (h: number, m = 0, s = 0) => new Date(2025, 0, 31, h, m, s).getTime();

// Four frames whose quantities rise, fall and stay, to watch the ladder flash.
function ladderLines(): string[] {
  const quotes = (sell1: number, sell2: number, buy1: number, over: number, marketBuy: number) => ({
    asks: [
      { price: 1001, qty: sell1, condition: 'special' },
      { price: 1002, qty: sell2 },
    ],
    bids: [{ price: 1000, qty: buy1, condition: 'bogus' }],
    marketSellQty: 300,
    marketBuyQty: marketBuy,
    overQty: over,
    underQty: 9000,
  });
  const f = (s: number, q: ReturnType<typeof quotes>) =>
    JSON.stringify({
      t: 'f',
      ms: at(9, 0, s),
      board: { quotes: q, trade: { price: 1000 }, daily: { volume: 100 * s } },
    });
  return [
    JSON.stringify({ t: 'h', instrument: { symbol: '9999', name: '板テスト', exchange: '東証' } }),
    f(1, quotes(500, 700, 800, 4000, 100)),
    f(2, quotes(900, 700, 600, 4000, 200)),
    f(3, quotes(900, 800, 600, 3000, 200)),
    f(4, quotes(1000, 800, 700, 3000, 200)),
  ];
}

// One frame a second whose best ask quantity goes through the given values.
function bestAskLines(quantities: number[]): string[] {
  return [
    JSON.stringify({ t: 'h', instrument: { symbol: '9998', name: '光テスト', exchange: '東証' } }),
    ...quantities.map((qty, i) =>
      JSON.stringify({
        t: 'f',
        ms: at(9, 0, i + 1),
        board: { quotes: { asks: [{ price: 1001, qty }], bids: [{ price: 1000, qty: 500 }] }, trade: { price: 1000 } },
      }),
    ),
  ];
}

// Trades over three minutes: each minute's candle opens flat at its first
// trade and grows or falls at its second.
function candleLines(): string[] {
  const trade = (m: number, s: number, price: number) =>
    JSON.stringify({ t: 'f', ms: at(9, m, s), board: { trade: { price }, daily: { volume: 100 * (m * 60 + s) } } });
  return [
    JSON.stringify({ t: 'h', instrument: { symbol: '9997', name: '足テスト', exchange: '東証' } }),
    trade(0, 10, 100),
    trade(0, 40, 104),
    trade(1, 20, 103),
    trade(1, 50, 101),
    trade(2, 30, 106),
    trade(2, 50, 108),
  ];
}

beforeAll(async () => {
  day = writeTradingDay(dataDir);
  ladder = writeRecording(dataDir, '9999_20250131.jsonl.zst', ladderLines());
  glow = writeRecording(dataDir, '9998_20250131.jsonl.zst', bestAskLines([100, 200, 100, 100, 200, 300]));
  candles = writeRecording(dataDir, '9997_20250131.jsonl.zst', candleLines());
  browser = await openBrowser();
  page = await browser.context.newPage();
  consoleText = consoleLines(page);
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await page.goto(baseUrl);
  await page.waitForFunction(() => !!window.__zvTest);
  await page.getByRole('dialog').getByRole('button', { name: '閉じる' }).click();
});
afterAll(async () => {
  await browser?.close();
  removeRecordings(dataDir);
});

const open = async (filename: string) => {
  // Leave any replay first, so that the view is made anew.
  await page.locator('.nav-item', { hasText: 'データ収集' }).click();
  await page.evaluate((name) => window.__zvTest!.openRecording(name), filename);
};
// The day the tests before left open, opened here when a test runs alone.
const dayOpen = async () => {
  if ((await page.getByTestId('replay').count()) > 0) return;
  await open(day.filename);
  await page.getByTestId('replay').waitFor({ timeout: 30_000 });
};
const clock = () => page.getByTestId('replay-clock').textContent();
const counter = () => page.getByTestId('frame-counter').textContent();
const secondsOf = (text: string | null) => {
  const [h, m, s] = text!.split(':').map(Number);
  return (h * 60 + m) * 60 + s;
};

describe('replay in browser mode', () => {
  it('opens a recording at its first recorded second', async () => {
    const before = consoleText.length;
    await open(day.filename);
    await page.getByTestId('replay').waitFor({ timeout: 30_000 });
    expect(await page.getByTestId('instrument-name').textContent()).toBe(day.name);
    expect(await page.getByTestId('instrument-symbol').textContent()).toBe(day.symbol);
    expect(await clock()).toBe(formatClock(timeOfDayMs(day.firstFrameMs)));
    expect(await counter()).toMatch(new RegExp(`^\\d+ / ${day.frames}$`));
    expect(day.segments).toBe(2);
    // Not recorded: before 08:59 and from 11:31 to 12:25.
    expect(await page.getByTestId('missing-range').count()).toBe(2);
    expect(await page.getByTestId('non-trading-band').count()).toBe(2);
    await screenshot(page, 'replay-opened');
    expect(consoleText.slice(before).filter((l) => !l.startsWith('log'))).toEqual([]);
  });

  it('plays at 60x: a minute of the day per second of real time', async () => {
    await page.getByRole('button', { name: '60x' }).click();
    const start = secondsOf(await clock());
    const started = Date.now();
    await page.keyboard.press('Space');
    await page.waitForTimeout(2000);
    await page.keyboard.press('Space');
    const elapsed = (Date.now() - started) / 1000;
    const advanced = secondsOf(await clock()) - start;
    expect(advanced).toBeGreaterThan(elapsed * 60 * 0.8);
    expect(advanced).toBeLessThan(elapsed * 60 * 1.2);
    expect(await page.locator('[data-testid="tick-row"]').count()).toBeGreaterThan(10);
    await screenshot(page, 'replay-played');
  });

  it('seeks with the keys, and shows the help over a frozen replay', async () => {
    await page.keyboard.press('Home');
    expect(await counter()).toBe(`1 / ${day.frames}`);
    await page.keyboard.press('.');
    await page.keyboard.press('.');
    expect(await counter()).toBe(`3 / ${day.frames}`);
    await page.keyboard.press(',');
    expect(await counter()).toBe(`2 / ${day.frames}`);
    const before = secondsOf(await clock());
    await page.keyboard.press('ArrowRight');
    expect(secondsOf(await clock())).toBe(before + 10);
    await page.keyboard.press('5');
    expect(await page.getByRole('button', { name: '5x' }).getAttribute('aria-pressed')).toBe('true');

    const position = await counter();
    await page.keyboard.press('?');
    const dialog = page.getByRole('dialog');
    await dialog.getByText('キーボードショートカット').waitFor();
    await screenshot(page, 'replay-help');
    const rows = await dialog.locator('tr').allTextContents();
    expect(rows[0]).toBe('Space再生 / 一時停止');
    expect(rows).toHaveLength(7);
    const keyColour = await dialog
      .locator('td')
      .first()
      .evaluate((el) => getComputedStyle(el).color);
    expect(keyColour).toBe('rgb(56, 189, 248)');
    await page.keyboard.press('Space');
    await page.keyboard.press('End');
    expect(await counter()).toBe(position);
    await page.keyboard.press('?');
    await dialog.waitFor({ state: 'detached' });
    expect(await page.getByRole('button', { name: '再生' }).count()).toBe(1);
    await page.keyboard.press('End');
    expect(await counter()).toBe(`${day.frames} / ${day.frames}`);
  });

  it('keeps the transport bar whole and on top of the body at every window size', async () => {
    await dayOpen();
    // The smallest window the host allows, then the one it opens with.
    try {
      for (const size of [
        { width: 900, height: 700 },
        { width: 1280, height: 880 },
      ]) {
        await page.setViewportSize(size);
        await screenshot(page, `replay-${size.width}x${size.height}`);
        const seen = await page.evaluate(() => {
          const controls = document.querySelector('[data-testid="playback-controls"]')!;
          // Whether the element (or something inside it) is what a click at its centre reaches.
          const onTop = (element: Element) => {
            const box = element.getBoundingClientRect();
            const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
            return !!hit && element.contains(hit);
          };
          const labels = Array.from(controls.querySelectorAll('[data-testid="timeline-label"]'));
          // Texts of the button row that show on more than one line.
          const broken = [
            controls.querySelector('[data-testid="replay-clock"]')!,
            controls.querySelector('[data-testid="frame-counter"]')!,
            Array.from(controls.querySelectorAll('p')).find((p) => p.textContent === '倍速')!,
          ]
            .filter((element) => {
              const range = document.createRange();
              range.selectNodeContents(element);
              const lines = new Set(Array.from(range.getClientRects(), (rect) => Math.round(rect.top)));
              return lines.size !== 1;
            })
            .map((element) => element.textContent);
          return {
            clock: onTop(controls.querySelector('[data-testid="replay-clock"]')!),
            counter: onTop(controls.querySelector('[data-testid="frame-counter"]')!),
            play: onTop(controls.querySelector('button[aria-label="再生"]')!),
            // Labels shown but covered by something else.
            covered: labels
              .filter((label) => getComputedStyle(label).visibility !== 'hidden' && !onTop(label))
              .map((label) => label.textContent),
            inside: controls.getBoundingClientRect().bottom <= window.innerHeight,
            broken,
          };
        });
        expect({ size, ...seen }).toEqual({
          size,
          clock: true,
          counter: true,
          play: true,
          covered: [],
          inside: true,
          broken: [],
        });
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 880 });
    }
  });

  it('keeps the time line labels apart at every window width, the inner ones giving way', async () => {
    await dayOpen();
    // The widths the window allows, from its narrowest, and a page narrower
    // still.
    const widths = [900, 960, 1000, 1040, 1080, 1120, 1180, 1280, 1600, 700];
    try {
      for (const width of widths) {
        await page.setViewportSize({ width, height: 880 });
        await page.evaluate(async () => {
          for (let i = 0; i < 2; i++) await new Promise(requestAnimationFrame);
        });
        const shown = await page.evaluate(() =>
          Array.from(document.querySelectorAll('[data-testid="timeline-label"]'))
            .filter((label) => getComputedStyle(label).visibility !== 'hidden')
            .map((label) => {
              const box = label.getBoundingClientRect();
              return { text: label.textContent!, left: box.left, right: box.right };
            }),
        );
        const texts = shown.map((label) => label.text);
        // Neighbours at least a few pixels apart.
        const crowded = shown
          .slice(1)
          .map((label, i) => ({ pair: `${shown[i].text}|${label.text}`, apart: label.left - shown[i].right }))
          .filter(({ apart }) => apart < 4)
          .map(({ pair, apart }) => `${pair} ${apart.toFixed(1)}`);
        expect({ width, crowded, ends: [texts[0], texts.at(-1)] }).toEqual({
          width,
          crowded: [],
          ends: ['8:00', '15:30'],
        });
        if (width === 900 || width === 1280) await screenshot(page, `replay-timeline-${width}`);
        if (width >= 1280) expect({ width, texts }).toEqual({ width, texts: ALL_LABELS });
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 880 });
    }
  });

  it('seeks to the start of a minute clicked on the chart', async () => {
    const before = secondsOf(await clock());
    const area = (await page.getByTestId('chart-area').boundingBox())!;
    await page.mouse.click(area.x + area.width * 0.4, area.y + area.height * 0.4);
    const after = await clock();
    expect(after).toMatch(/:00$/);
    expect(secondsOf(after)).toBeLessThan(before);
    expect(secondsOf(after)).toBeGreaterThan(9 * 3600);
    await screenshot(page, 'replay-chart-seek');
  });

  it('labels the crosshair time as the time axis does', async () => {
    await dayOpen();
    // The whole day on the chart.
    await page.keyboard.press('End');
    const area = (await page.getByTestId('chart-area').boundingBox())!;
    const point = { x: area.x + area.width * 0.3, y: area.y + area.height * 0.4 };
    // The texts the chart draws while the pointer comes to rest over a bar.
    await page.evaluate(() => {
      const w = window as unknown as { __drawn: string[] };
      w.__drawn = [];
      const draw = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
        w.__drawn.push(text);
        return draw.call(this, text, ...rest);
      };
    });
    await page.mouse.move(point.x, point.y);
    await page.waitForFunction(() => (window as unknown as { __drawn: string[] }).__drawn.length > 0);
    const drawn = await page.evaluate(async () => {
      for (let i = 0; i < 2; i++) await new Promise(requestAnimationFrame);
      return (window as unknown as { __drawn: string[] }).__drawn;
    });
    // The bar under the pointer: a click seeks to its minute.
    await page.mouse.click(point.x, point.y);
    const minute = (await clock())!;
    expect(minute).toMatch(/:00$/);
    // Every text that names the bar's minute is that minute alone: no date.
    const label = minute.slice(0, 5);
    expect(new Set(drawn.filter((text) => text.includes(label)))).toEqual(new Set([label]));
    await screenshot(page, 'replay-chart-crosshair');
    await page.mouse.move(0, 0);
  });

  it('draws every time-axis label of the minute chart whole, the newest one too', async () => {
    await page.mouse.move(0, 0);
    // Each label the chart writes on its time axis, with its box in the
    // axis's own coordinates, from the moment the test starts watching.
    await page.evaluate(() => {
      const w = window as unknown as {
        __axis: { text: string; left: number; right: number; width: number }[];
        __fillText: CanvasRenderingContext2D['fillText'];
      };
      w.__axis = [];
      const draw = CanvasRenderingContext2D.prototype.fillText;
      w.__fillText = draw;
      CanvasRenderingContext2D.prototype.fillText = function (text, x, ...rest) {
        const table = this.canvas.closest('table');
        const cell = this.canvas.closest('td');
        // The time axis: the middle cell of the chart's last row.
        if (table && cell && cell.parentElement === table.rows[table.rows.length - 1] && cell.cellIndex === 1) {
          // Where the text lands on the axis, in CSS pixels, whatever the
          // context's own scale and shift.
          const m = this.getTransform();
          const perPixel = this.canvas.width / cell.clientWidth;
          const size = (this.measureText(text).width * m.a) / perPixel;
          const at = (m.a * x + m.e) / perPixel;
          const left = this.textAlign === 'center' ? at - size / 2 : this.textAlign === 'right' ? at - size : at;
          if (text !== '') w.__axis.push({ text, left, right: left + size, width: cell.clientWidth });
        }
        return draw.call(this, text, x, ...rest);
      };
    });
    const rail = async () =>
      (await page.getByRole('slider', { name: '再生位置' }).locator('xpath=../..').boundingBox())!;
    const seekTo = async (h: number, m: number, s = 0) => {
      const { x, y, width, height } = await rail();
      const share = ((h - 8) * 3600 + m * 60 + s) / (7.5 * 3600);
      await page.mouse.click(x + width * share, y + height / 2);
      await page.mouse.move(0, 0);
    };
    // The labels drawn since the last look, two frames on; when `drawn`,
    // once the chart has drawn some (on a busy machine that may take more
    // than a few frames).
    const labels = (drawn = true) =>
      page.evaluate(async (drawn) => {
        const w = window as unknown as { __axis: { text: string; left: number; right: number; width: number }[] };
        const until = performance.now() + 5000;
        while (drawn && w.__axis.length === 0 && performance.now() < until) await new Promise(requestAnimationFrame);
        for (let i = 0; i < 2; i++) await new Promise(requestAnimationFrame);
        return w.__axis.splice(0);
      }, drawn);
    const moments: [string, () => Promise<void>][] = [
      [
        'opened',
        async () => {
          await open(day.filename);
          await page.getByTestId('replay').waitFor({ timeout: 30_000 });
        },
      ],
      ['just after opening', () => seekTo(9, 0, 40)],
      ['the morning', () => seekTo(10, 17)],
      ['the morning close', () => seekTo(11, 30, 30)],
      ['the afternoon opening', () => seekTo(12, 30, 30)],
      [
        'played at 60x',
        async () => {
          await page.getByRole('button', { name: '60x' }).click();
          await page.keyboard.press('Space');
          await page.waitForTimeout(1500);
          await page.keyboard.press('Space');
        },
      ],
      ['the afternoon', () => seekTo(13, 47)],
      ['near the close', () => seekTo(15, 20, 30)],
      ['the end', () => page.keyboard.press('End')],
    ];
    try {
      for (const [moment, reach] of moments) {
        await labels(false);
        await reach();
        // The recorder's days open a minute before their first trade (the
        // pre-opening quotes): then the chart has no bar to label yet.
        const beforeTrades = moment === 'opened' && Boolean(MAKE_RECORDING);
        const drawn = await labels(!beforeTrades);
        const cut = drawn
          .filter((label) => label.left < 0 || label.right > label.width)
          .map((label) => `${label.text} ${label.left.toFixed(1)}..${label.right.toFixed(1)} of ${label.width}`);
        // Hours and minutes, no seconds.
        const odd = drawn.map((label) => label.text).filter((text) => !/^\d\d:\d\d$/.test(text));
        expect({ moment, clock: await clock(), drawn: drawn.length > 0, cut, odd }).toEqual({
          moment,
          clock: await clock(),
          drawn: beforeTrades ? drawn.length > 0 : true,
          cut: [],
          odd: [],
        });
        if (/opened|afternoon opening|end/.test(moment)) {
          await screenshot(page, `replay-chart-axis-${moment.replace(/ /g, '-')}`);
        }
      }
    } finally {
      await page.evaluate(() => {
        const w = window as unknown as { __fillText: CanvasRenderingContext2D['fillText'] };
        CanvasRenderingContext2D.prototype.fillText = w.__fillText;
      });
    }
  });

  it('moves exactly one frame per key however fast the key repeats', async () => {
    await page.keyboard.press('Home');
    expect(await counter()).toBe(`1 / ${day.frames}`);
    const before = consoleText.length;
    // A held key repeats about every 20 ms; the presses are sent without
    // waiting for the page to take each one, as a keyboard does.
    const cdp = await browser.context.newCDPSession(page);
    const repeat = async (key: string, code: string, keyCode: number, times: number) => {
      const sent: Promise<unknown>[] = [];
      for (let i = 0; i < times; i++) {
        const event = { key, code, windowsVirtualKeyCode: keyCode, ...(key.length === 1 ? { text: key } : {}) };
        sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...event }));
        sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code, windowsVirtualKeyCode: keyCode }));
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      await Promise.all(sent);
    };
    const counterReads = (text: string) =>
      page
        .waitForFunction((t) => document.querySelector('[data-testid="frame-counter"]')?.textContent === t, text, {
          timeout: 15_000,
        })
        .catch(() => undefined);
    await repeat('.', 'Period', 190, 300);
    await counterReads(`301 / ${day.frames}`);
    expect(await counter()).toBe(`301 / ${day.frames}`);
    await repeat(',', 'Comma', 188, 100);
    await counterReads(`201 / ${day.frames}`);
    expect(await counter()).toBe(`201 / ${day.frames}`);
    // The arrows step the clock by 10 s each.
    for (const [key, code, keyCode, step] of [
      ['ArrowRight', 'ArrowRight', 39, 10],
      ['ArrowLeft', 'ArrowLeft', 37, -10],
    ] as const) {
      const start = secondsOf(await clock());
      await repeat(key, code, keyCode, 60);
      const expected = start + 60 * step;
      await page
        .waitForFunction(
          (t) => document.querySelector('[data-testid="replay-clock"]')?.textContent === t,
          formatClock(expected * 1000),
          { timeout: 15_000 },
        )
        .catch(() => undefined);
      expect(secondsOf(await clock())).toBe(expected);
    }
    await cdp.detach();
    expect(pageErrors).toEqual([]);
    expect(consoleText.slice(before).filter((l) => l.startsWith('error'))).toEqual([]);
  });

  it('lays out the ladder and flashes the quantities that rose or fell', async () => {
    await open(ladder);
    await page.getByTestId('replay').waitFor();
    await page.keyboard.press('Home');
    const cell = (rowId: string, col: string) =>
      page.locator(`[data-testid="order-book"] .ag-row[row-id="${rowId}"] .ag-cell[col-id="${col}"]`);
    const flash = async (rowId: string, col: string) => {
      const classes = (await cell(rowId, col).getAttribute('class')) ?? '';
      return classes.includes('qty-up') ? 'up' : classes.includes('qty-down') ? 'down' : '-';
    };
    const flashes = async () => [
      await flash('sell1', 'sellQty'),
      await flash('sell2', 'sellQty'),
      await flash('buy1', 'buyQty'),
      await flash('over', 'sellQty'),
      await flash('market', 'buyQty'),
    ];
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="order-book"] .ag-row').length === 23);
    expect(await page.locator('[data-testid="order-book"] .ag-header-cell-text').allTextContents()).toEqual([
      '売数量',
      '価格',
      '買数量',
    ]);
    expect(await cell('market', 'price').textContent()).toBe('成行');
    expect(await cell('over', 'price').textContent()).toBe('OVER');
    expect(await cell('under', 'price').textContent()).toBe('UNDER');
    expect(await cell('sell1', 'sellQty').textContent()).toBe('特500');
    expect(await cell('sell1', 'sellQty').locator('span[title="特別気配"]').count()).toBe(1);
    expect(await cell('buy1', 'buyQty').textContent()).toBe('800');
    expect(await cell('sell3', 'sellQty').textContent()).toBe('');
    expect(await cell('sell1', 'price').evaluate((el) => getComputedStyle(el).color)).toBe('rgb(251, 113, 133)');
    expect(await cell('buy1', 'price').evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(
      'rgba(52, 211, 153, 0.18)',
    );
    expect(await flashes()).toEqual(['-', '-', '-', '-', '-']);

    await page.keyboard.press('.');
    expect(await flashes()).toEqual(['up', '-', 'down', '-', 'up']);
    await screenshot(page, 'replay-ladder-flash');
    await page.keyboard.press('.');
    expect(await flashes()).toEqual(['-', 'up', '-', 'down', '-']);
    await page.keyboard.press('.');
    expect(await flashes()).toEqual(['up', '-', 'up', '-', '-']);
    // Stepping back compares with the frame left.
    await page.keyboard.press(',');
    expect(await flashes()).toEqual(['down', '-', 'down', '-', '-']);
    // Bars scale by the largest quantity but the market row's: here the under quantity.
    expect(await cell('under', 'buyQty').locator('[data-bar]').getAttribute('data-bar')).toBe('100');
    expect(await cell('over', 'sellQty').locator('[data-bar]').getAttribute('data-bar')).toBe(
      String((3000 / 9000) * 100),
    );
  });

  it('glows each time a quantity takes a flash class, also straight from the other one', async () => {
    await open(glow);
    await page.getByTestId('replay').waitFor();
    await page.keyboard.press('Home');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="order-book"] .ag-row').length === 23);
    // Watches the best ask's quantity cell: the glows that start on it, and
    // the ones running on it that the test has not seen yet, with the shadow
    // each fades from and to.
    await page.evaluate(() => {
      const w = window as unknown as { __glow: { started: string[]; seen: WeakSet<Animation> } };
      w.__glow = { started: [], seen: new WeakSet() };
      document.addEventListener('animationstart', (event) => {
        const cell = (event.target as Element).matches('.ag-row[row-id="sell1"] .ag-cell[col-id="sellQty"]');
        if (cell && !event.pseudoElement) w.__glow.started.push(event.animationName);
      });
    });
    const look = () =>
      page.evaluate(async () => {
        // Two frames: started animations have sent their events by then.
        for (let i = 0; i < 2; i++) await new Promise(requestAnimationFrame);
        const w = window as unknown as { __glow: { started: string[]; seen: WeakSet<Animation> } };
        const cell = document.querySelector(
          '[data-testid="order-book"] .ag-row[row-id="sell1"] .ag-cell[col-id="sellQty"]',
        )!;
        const running = document.getAnimations().filter((a) => {
          const effect = a.effect as KeyframeEffect | null;
          return effect?.target === cell && !effect.pseudoElement && a.playState === 'running';
        });
        const fresh = running.filter((a) => !w.__glow.seen.has(a));
        for (const a of running) w.__glow.seen.add(a);
        const name = getComputedStyle(cell).animationName;
        const glow = running.map((a) => {
          const frames = (a.effect as KeyframeEffect).getKeyframes();
          return `${(a as CSSAnimation).animationName} ${frames[0].boxShadow} to ${frames.at(-1)!.boxShadow}`;
        });
        return {
          started: w.__glow.started.splice(0),
          running: fresh.map((a) => (a as CSSAnimation).animationName),
          glow: name === 'none' ? 'none' : (glow[0] ?? `${name}, not running`),
        };
      });
    const GREEN = 'rgba(52, 211, 153, 0.42) 0px 2000px 0px 0px inset to rgba(52, 211, 153, 0) 0px 2000px 0px 0px inset';
    const ROSE =
      'rgba(251, 113, 133, 0.42) 0px 2000px 0px 0px inset to rgba(251, 113, 133, 0) 0px 2000px 0px 0px inset';
    const up = { started: ['qty-flash-up'], running: ['qty-flash-up'], glow: `qty-flash-up ${GREEN}` };
    const steps = [
      { qty: '200', seen: up },
      {
        qty: '100',
        seen: { started: ['qty-flash-down'], running: ['qty-flash-down'], glow: `qty-flash-down ${ROSE}` },
      },
      { qty: '100', seen: { started: [], running: [], glow: 'none' } },
      { qty: '200', seen: up },
      // Rising again keeps the class, and its glow is not played again: the
      // one the last step started still runs.
      { qty: '300', seen: { started: [], running: [], glow: `qty-flash-up ${GREEN}` } },
    ];
    // A glow lasts 0.3 s; played twenty times slower, the one a step started
    // is still running when the test looks.
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Animation.enable');
    await cdp.send('Animation.setPlaybackRate', { playbackRate: 0.05 });
    try {
      expect(await look()).toEqual({ started: [], running: [], glow: 'none' });
      for (const [i, step] of steps.entries()) {
        await page.keyboard.press('.');
        const position = `${i + 2} / ${steps.length + 1}`;
        await page.waitForFunction(
          (t) => document.querySelector('[data-testid="frame-counter"]')?.textContent === t,
          position,
        );
        const cell = page.locator('[data-testid="order-book"] .ag-row[row-id="sell1"] .ag-cell[col-id="sellQty"]');
        expect(await cell.textContent()).toBe(step.qty);
        expect({ step: position, ...(await look()) }).toEqual({ step: position, ...step.seen });
      }
    } finally {
      await cdp.send('Animation.setPlaybackRate', { playbackRate: 1 });
      await cdp.detach();
    }
  });

  it('marks the newest candle as the replay steps forward', async () => {
    await open(candles);
    await page.getByTestId('replay').waitFor();
    await page.mouse.move(0, 0);
    await page.keyboard.press('Home');
    // Where the chart's price pane shows the marker and the newest candle, read
    // from its pixels: the marker's colour is its own, the candles' are the
    // rising and falling ones (the price line in them is one pixel high).
    const look = () =>
      page.evaluate(async () => {
        for (let i = 0; i < 2; i++) await new Promise(requestAnimationFrame);
        const pane = document.querySelector('[data-testid="chart-area"] table tr td:nth-child(2)')!;
        const near = (data: Uint8ClampedArray, i: number, [r, g, b]: number[]) =>
          Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 24;
        const marker: [number, number][] = [];
        const columns = new Map<number, number[]>();
        for (const canvas of Array.from(pane.querySelectorAll('canvas'))) {
          const { width, height } = canvas;
          const data = canvas.getContext('2d')!.getImageData(0, 0, width, height).data;
          for (let y = 0; y < height; y++) {
            for (let x = 0; x < width; x++) {
              const i = (y * width + x) * 4;
              if (near(data, i, [77, 171, 247])) marker.push([x, y]);
              else if (near(data, i, [52, 211, 153]) || near(data, i, [251, 113, 133])) {
                columns.set(x, [...(columns.get(x) ?? []), y]);
              }
            }
          }
        }
        const candle = [...columns.entries()].filter(([, ys]) => ys.length >= 3).sort((a, b) => a[0] - b[0]);
        // The newest candle: the rightmost run of adjacent columns.
        let first = candle.length - 1;
        while (first > 0 && candle[first - 1][0] === candle[first][0] - 1) first--;
        const newest = candle.slice(first);
        const tipY = Math.max(...marker.map(([, y]) => y));
        const tip = marker.filter(([, y]) => y === tipY).map(([x]) => x);
        return {
          markerX: tip.reduce((a, x) => a + x, 0) / tip.length,
          markerBottom: tipY,
          candleX: newest.reduce((a, [x]) => a + x, 0) / newest.length,
          candleTop: Math.min(...newest.flatMap(([, ys]) => ys)),
          candleColumns: candle.length,
        };
      });
    // After a second trade the newest candle has a body, and the marker sits
    // above it; after a first one it is flat (hidden in its price line), and
    // the marker has moved on to the right of every candle before it.
    for (let step = 1; step <= 6; step++) {
      if (step > 1) await page.keyboard.press('.');
      const position = `${step} / 6`;
      await page.waitForFunction(
        (t) => document.querySelector('[data-testid="frame-counter"]')?.textContent === t,
        position,
      );
      const seen = await look();
      if (step % 2 === 0) {
        expect({
          position,
          at: Math.abs(seen.markerX - seen.candleX) <= 1,
          above: seen.markerBottom < seen.candleTop,
        }).toEqual({ position, at: true, above: true });
      } else {
        expect({ position, right: seen.candleColumns === 0 || seen.markerX > seen.candleX + 3 }).toEqual({
          position,
          right: true,
        });
      }
    }
    await screenshot(page, 'replay-chart-marker');
  });

  it('shows the error text of a stream that fails', async () => {
    await open('7203/7203_20250203.jsonl.zst');
    const alert = page.getByTestId('replay-error');
    await alert.waitFor();
    // The development server's decompressor words it so.
    expect(await alert.textContent()).toBe('invalid zstd data');
    await screenshot(page, 'replay-failed');
  });
});
