import { describe, expect, it } from 'vitest';
import type { ReplayFrame } from './recordLine.ts';
import { barScale, buildBookRows, previousQuantities, qtyCell, rowFlashes, type BookRow } from './bookRows.ts';

const frame = (quotes: unknown): ReplayFrame => ({ ms: 0, instrument: { symbol: '' }, board: { quotes } as never });
const byId = (rows: BookRow[]) => new Map(rows.map((r) => [r.rowId, r]));

describe('ladder rows', () => {
  it('lays out 23 rows top to bottom, empty where levels are missing, best quotes lit', () => {
    const rows = buildBookRows(
      frame({
        asks: [
          { price: 101, qty: 5, condition: 'special' },
          { price: 102, qty: 6, condition: 'caution' },
          { price: 103, qty: 7 },
        ],
        bids: [
          { price: 100, qty: 8, condition: 'continuousExecution' },
          { price: 99, qty: 9 },
        ],
        marketSellQty: 1000,
        marketBuyQty: 2000,
        overQty: 40,
        underQty: 50,
      }),
    );
    // prettier-ignore
    expect(rows.map((r) => r.rowId)).toEqual([
      'market', 'over',
      'sell10', 'sell9', 'sell8', 'sell7', 'sell6', 'sell5', 'sell4', 'sell3', 'sell2', 'sell1',
      'buy1', 'buy2', 'buy3', 'buy4', 'buy5', 'buy6', 'buy7', 'buy8', 'buy9', 'buy10',
      'under',
    ]);
    const r = byId(rows);
    expect(r.get('market')).toMatchObject({ sellQty: 1000, price: null, buyQty: 2000, isMarket: true });
    expect(r.get('over')).toMatchObject({ sellQty: 40, price: null, buyQty: null, isOver: true });
    expect(r.get('under')).toMatchObject({ sellQty: null, price: null, buyQty: 50, isUnder: true });
    expect(r.get('sell4')).toMatchObject({ sellQty: null, price: null, isBestAsk: false });
    expect(r.get('buy3')).toMatchObject({ buyQty: null, price: null, isBestBid: false });
    expect(r.get('sell1')).toMatchObject({ sellQty: 5, price: 101, isBestAsk: true, condition: 'special' });
    expect(r.get('sell2')).toMatchObject({ isBestAsk: false, condition: null });
    expect(r.get('buy1')).toMatchObject({ buyQty: 8, price: 100, isBestBid: true, condition: 'continuousExecution' });
    expect(rows.filter((x) => x.isBestAsk || x.isBestBid).map((x) => x.rowId)).toEqual(['sell1', 'buy1']);
  });

  it('lights every ask level priced like the first, and has no rows without a frame', () => {
    const rows = buildBookRows(
      frame({
        asks: [
          { price: 10, qty: 1 },
          { price: 10, qty: 2 },
          { price: 11, qty: 3 },
        ],
      }),
    );
    expect(rows.filter((x) => x.isBestAsk).map((x) => x.rowId)).toEqual(['sell2', 'sell1']);
    expect(buildBookRows(null)).toEqual([]);
    expect(
      buildBookRows({ ms: 0, instrument: {}, board: {} }).every((x) => x.sellQty === null && x.buyQty === null),
    ).toBe(true);
  });
});

describe('bars', () => {
  it('scale by the largest quantity but the market row, over and under counting', () => {
    const rows = buildBookRows(
      frame({ asks: [{ price: 10, qty: 5 }], bids: [{ price: 9, qty: 20 }], marketSellQty: 9999, overQty: 80 }),
    );
    const scale = barScale(rows);
    expect(scale).toBe(80);
    const r = byId(rows);
    expect(qtyCell(r.get('over')!, 'sell', scale)).toEqual({ kind: 'bar', qty: 80, barPercent: 100 });
    expect(qtyCell(r.get('buy1')!, 'buy', scale)).toEqual({ kind: 'bar', qty: 20, barPercent: 25 });
    expect(qtyCell(r.get('market')!, 'sell', scale)).toEqual({ kind: 'plain', qty: 9999 });
    expect(qtyCell(r.get('market')!, 'buy', scale)).toEqual({ kind: 'empty' });
  });

  it.each([
    ['a quantity without a price', { asks: [{ price: null, qty: 5 }] }, 'sell1', 'sell', { kind: 'empty' }],
    ['a price of 0', { bids: [{ price: 0, qty: 5 }] }, 'buy1', 'buy', { kind: 'empty' }],
    ['the under row without a price', { underQty: 5 }, 'under', 'buy', { kind: 'bar', qty: 5, barPercent: 100 }],
    [
      'every quantity 0',
      { asks: [{ price: 1, qty: 0 }], overQty: 0 },
      'sell1',
      'sell',
      { kind: 'bar', qty: 0, barPercent: 0 },
    ],
  ])('%s', (_name, quotes, rowId, side, cell) => {
    const rows = buildBookRows(frame(quotes));
    expect(qtyCell(byId(rows).get(rowId)!, side as 'sell' | 'buy', barScale(rows))).toEqual(cell);
  });

  it('uses 1 as the scale when there is no quantity', () => {
    expect(barScale(buildBookRows(frame({ marketSellQty: 5 })))).toBe(1);
  });
});

describe('flashes', () => {
  const show = (quotes: unknown, before: ReturnType<typeof previousQuantities>) => {
    const rows = buildBookRows(frame(quotes));
    return { flashes: rowFlashes(rows, before), next: previousQuantities(rows) };
  };

  it('compare the same row position, market, over and under rows included', () => {
    const first = show({ asks: [{ price: 100, qty: 5 }], marketBuyQty: 10, underQty: 3 }, new Map());
    expect([...first.flashes.values()].every((f) => f.sell === null && f.buy === null)).toBe(true);
    // The best ask moved to another price: level 1 still compares with level 1.
    const second = show({ asks: [{ price: 101, qty: 2 }], marketBuyQty: 12, underQty: 3 }, first.next);
    expect(second.flashes.get('sell1')).toEqual({ sell: 'qty-down', buy: null });
    expect(second.flashes.get('market')).toEqual({ sell: null, buy: 'qty-up' });
    expect(second.flashes.get('under')).toEqual({ sell: null, buy: null });
    // A quantity that appears after being empty does not flash.
    const third = show(
      {
        asks: [
          { price: 101, qty: 2 },
          { price: 102, qty: 1 },
        ],
        marketBuyQty: 12,
        underQty: 4,
      },
      second.next,
    );
    expect(third.flashes.get('sell2')).toEqual({ sell: null, buy: null });
    expect(third.flashes.get('under')).toEqual({ sell: null, buy: 'qty-up' });
  });
});
