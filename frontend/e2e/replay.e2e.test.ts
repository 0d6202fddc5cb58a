// The replay view in browser mode: recordings served by the development
// server from the test data folder.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { formatClock, timeOfDayMs } from '../src/market/marketHelpers.ts';
import { consoleLines, openBrowser, screenshot, type Browser } from './browser.ts';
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
            labels: labels.filter(onTop).map((label) => label.textContent),
            inside: controls.getBoundingClientRect().bottom <= window.innerHeight,
            broken,
          };
        });
        expect({ size, ...seen }).toEqual({
          size,
          clock: true,
          counter: true,
          play: true,
          labels: ['8:00', '9:00', '10:00', '11:00', '11:30', '12:30', '13:00', '14:00', '15:00', '15:30'],
          inside: true,
          broken: [],
        });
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
