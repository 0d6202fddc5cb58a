// The 23 rows of the order-book ladder, the scale of its quantity bars and
// the flash of a quantity that rose or fell since the rows shown before.
import type { QuoteLevel, ReplayFrame } from './recordLine.ts';

export interface BookRow {
  rowId: string;
  sellQty: number | null;
  price: number | null;
  buyQty: number | null;
  isBestAsk: boolean;
  isBestBid: boolean;
  isMarket?: boolean;
  isOver?: boolean;
  isUnder?: boolean;
  condition?: string | null;
}

export const BOOK_LEVELS = 10;

export const CONDITION_MARKS: Record<string, { mark: string; name: string }> = {
  special: { mark: '特', name: '特別気配' },
  caution: { mark: '注', name: '注意気配' },
  continuousExecution: { mark: '連', name: '連続約定気配' },
};

export function conditionMark(condition: unknown): { mark: string; name: string } | null {
  return typeof condition === 'string' && Object.hasOwn(CONDITION_MARKS, condition) ? CONDITION_MARKS[condition] : null;
}

const numberOrNull = (value: unknown): number | null => (typeof value === 'number' ? value : null);

function levels(value: unknown): QuoteLevel[] {
  return Array.isArray(value) ? value : [];
}

function level(list: QuoteLevel[], n: number): QuoteLevel | null {
  const entry = list[n - 1];
  return entry && typeof entry === 'object' ? entry : null;
}

export function buildBookRows(entry: ReplayFrame | null | undefined): BookRow[] {
  if (!entry) return [];
  const board = entry.board as Record<string, unknown> | null;
  const rawQuotes = board && typeof board === 'object' ? board.quotes : undefined;
  const quotes = (rawQuotes && typeof rawQuotes === 'object' ? rawQuotes : {}) as Record<string, unknown>;
  const asks = levels(quotes.asks);
  const bids = levels(quotes.bids);
  const bestAsk = numberOrNull(level(asks, 1)?.price);
  const bestBid = numberOrNull(level(bids, 1)?.price);

  const rows: BookRow[] = [
    {
      rowId: 'market',
      sellQty: numberOrNull(quotes.marketSellQty),
      price: null,
      buyQty: numberOrNull(quotes.marketBuyQty),
      isBestAsk: false,
      isBestBid: false,
      isMarket: true,
    },
    {
      rowId: 'over',
      sellQty: numberOrNull(quotes.overQty),
      price: null,
      buyQty: null,
      isBestAsk: false,
      isBestBid: false,
      isOver: true,
    },
  ];
  for (let n = BOOK_LEVELS; n >= 1; n--) {
    const ask = level(asks, n);
    const price = numberOrNull(ask?.price);
    rows.push({
      rowId: `sell${n}`,
      sellQty: numberOrNull(ask?.qty),
      price,
      buyQty: null,
      isBestAsk: price !== null && price === bestAsk,
      isBestBid: false,
      condition: n === 1 ? ((ask?.condition as string | undefined) ?? null) : null,
    });
  }
  for (let n = 1; n <= BOOK_LEVELS; n++) {
    const bid = level(bids, n);
    const price = numberOrNull(bid?.price);
    rows.push({
      rowId: `buy${n}`,
      sellQty: null,
      price,
      buyQty: numberOrNull(bid?.qty),
      isBestAsk: false,
      isBestBid: price !== null && price === bestBid,
      condition: n === 1 ? ((bid?.condition as string | undefined) ?? null) : null,
    });
  }
  rows.push({
    rowId: 'under',
    sellQty: null,
    price: null,
    buyQty: numberOrNull(quotes.underQty),
    isBestAsk: false,
    isBestBid: false,
    isUnder: true,
  });
  return rows;
}

// The largest quantity of every row but the market row, or 1 when there is none.
export function barScale(rows: readonly BookRow[]): number {
  let scale: number | null = null;
  for (const row of rows) {
    if (row.isMarket) continue;
    for (const qty of [row.sellQty, row.buyQty]) {
      if (qty !== null && (scale === null || qty > scale)) scale = qty;
    }
  }
  return scale ?? 1;
}

export type Side = 'sell' | 'buy';

// What a quantity cell shows: nothing, the plain quantity (market row), or
// the quantity over its bar.
export type QtyCell =
  { kind: 'empty' } | { kind: 'plain'; qty: number } | { kind: 'bar'; qty: number; barPercent: number };

export function qtyCell(row: BookRow, side: Side, scale: number): QtyCell {
  const qty = side === 'sell' ? row.sellQty : row.buyQty;
  if (qty === null || qty === undefined) return { kind: 'empty' };
  if (row.isMarket) return { kind: 'plain', qty };
  const exempt = side === 'sell' ? row.isOver : row.isUnder;
  if (!exempt && (row.price === null || row.price === 0)) return { kind: 'empty' };
  const barPercent = scale === 0 ? 0 : Math.min((qty / scale) * 100, 100);
  return { kind: 'bar', qty, barPercent };
}

export type Flash = 'qty-up' | 'qty-down' | null;

export interface PreviousQty {
  sellQty: number | null;
  buyQty: number | null;
}

export type PreviousQuantities = Map<string, PreviousQty>;

export function previousQuantities(rows: readonly BookRow[]): PreviousQuantities {
  return new Map(rows.map((row) => [row.rowId, { sellQty: row.sellQty, buyQty: row.buyQty }]));
}

export function qtyFlash(now: number | null, before: number | null | undefined): Flash {
  if (now === null || before === null || before === undefined) return null;
  if (now > before) return 'qty-up';
  if (now < before) return 'qty-down';
  return null;
}

// Rows are compared by position (`rowId`), not by price.
export function rowFlashes(
  rows: readonly BookRow[],
  previous: PreviousQuantities,
): Map<string, { sell: Flash; buy: Flash }> {
  const flashes = new Map<string, { sell: Flash; buy: Flash }>();
  for (const row of rows) {
    const before = previous.get(row.rowId);
    flashes.set(row.rowId, {
      sell: qtyFlash(row.sellQty, before?.sellQty),
      buy: qtyFlash(row.buyQty, before?.buyQty),
    });
  }
  return flashes;
}
