// Trades derived from the rises of the cumulative volume between frames: the
// recording holds no trades of its own.
import type { ReplayFrame } from './recordLine.ts';
import { formatClock, timeOfDayMs } from './marketHelpers.ts';

export type Direction = 'up' | 'down' | 'flat';

export interface TickRow {
  key: number;
  time: string;
  price: number;
  volumeDelta: number;
  direction: Direction;
}

export const VISIBLE_TRADES = 60;

// The time part of a trade time: after the first "T" (up to a second one) when
// there is one, of that the first 8 characters.
export function clockPart(text: string): string {
  const first = text.indexOf('T');
  if (first === -1) return text.slice(0, 8);
  const second = text.indexOf('T', first + 1);
  return text.slice(first + 1, second === -1 ? undefined : second).slice(0, 8);
}

function tradeTime(frame: ReplayFrame): string {
  const time = frame.board?.trade?.time;
  if (typeof time === 'string' && time !== '') return clockPart(time);
  return formatClock(timeOfDayMs(frame.ms));
}

const numberOrNull = (value: unknown): number | null => (typeof value === 'number' ? value : null);

export class TickFlowState {
  entries: readonly ReplayFrame[] | null = null;
  processedUpto = -1;
  prevVolume: number | null = null;
  prevTradePrice: number | null = null;
  // Every trade derived so far, oldest first; the time text is made only for
  // the trades shown.
  trades: Omit<TickRow, 'time'>[] = [];

  // Takes in the frames up to `currentIndex`: forward only from where it was,
  // from the first frame again when the list changed or the position went back.
  advance(entries: readonly ReplayFrame[], currentIndex: number): void {
    if (entries !== this.entries || currentIndex < this.processedUpto) {
      this.entries = entries;
      this.processedUpto = -1;
      this.prevVolume = null;
      this.prevTradePrice = null;
      this.trades = [];
      this.shownRows = new Map();
    }
    if (currentIndex === -1 || entries.length === 0) return;
    const last = Math.min(currentIndex, entries.length - 1);
    for (let i = this.processedUpto + 1; i <= last; i++) {
      const board = entries[i].board;
      const volume = numberOrNull(board?.daily?.volume);
      const price = numberOrNull(board?.trade?.price);
      if (volume === null) continue;
      const rose = this.prevVolume !== null && volume > this.prevVolume;
      const delta = rose ? volume - (this.prevVolume as number) : 0;
      this.prevVolume = volume;
      if (!rose || price === null) continue;
      let direction: Direction = 'flat';
      if (this.prevTradePrice !== null && price !== this.prevTradePrice) {
        direction = price > this.prevTradePrice ? 'up' : 'down';
      }
      this.prevTradePrice = price;
      this.trades.push({ key: i, price, volumeDelta: delta, direction });
    }
    this.processedUpto = currentIndex;
  }

  // The newest trades, newest first.
  visible(currentIndex: number): TickRow[] {
    const entries = this.entries;
    if (currentIndex === -1 || !entries || entries.length === 0) return [];
    const shown: TickRow[] = [];
    const rows = new Map<number, TickRow>();
    for (let i = this.trades.length - 1; i >= 0 && shown.length < VISIBLE_TRADES; i--) {
      const trade = this.trades[i];
      // A row shown before is handed out again as the same object, so that
      // the list redraws only its new rows.
      const before = this.shownRows.get(trade.key);
      const row =
        before &&
        before.price === trade.price &&
        before.volumeDelta === trade.volumeDelta &&
        before.direction === trade.direction
          ? before
          : { ...trade, time: tradeTime(entries[trade.key]) };
      rows.set(trade.key, row);
      shown.push(row);
    }
    this.shownRows = rows;
    return shown;
  }

  private shownRows = new Map<number, TickRow>();
}

export function largestDelta(rows: readonly TickRow[]): number {
  let largest = 1;
  for (const row of rows) if (row.volumeDelta > largest) largest = row.volumeDelta;
  return largest;
}
