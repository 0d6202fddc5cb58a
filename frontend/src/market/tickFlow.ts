// Trades derived from the rises of the cumulative volume between frames: the
// recording holds no trades of its own.
import type { ReplayFrame } from '../replay/replayModel.ts';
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
  const parts = text.split('T');
  const time = parts.length > 1 ? parts[1] : text;
  return time.slice(0, 8);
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
  trades: TickRow[] = [];

  // Takes in the frames up to `currentIndex`: forward only from where it was,
  // from the first frame again when the list changed or the position went back.
  advance(entries: readonly ReplayFrame[], currentIndex: number): void {
    if (entries !== this.entries || currentIndex < this.processedUpto) {
      this.entries = entries;
      this.processedUpto = -1;
      this.prevVolume = null;
      this.prevTradePrice = null;
      this.trades = [];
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
      this.trades.push({ key: i, time: tradeTime(entries[i]), price, volumeDelta: delta, direction });
    }
    this.processedUpto = currentIndex;
  }

  // The newest trades, newest first.
  visible(currentIndex: number): TickRow[] {
    if (currentIndex === -1 || !this.entries || this.entries.length === 0) return [];
    return this.trades.slice(-VISIBLE_TRADES).reverse();
  }
}

export function largestDelta(rows: readonly TickRow[]): number {
  let largest = 1;
  for (const row of rows) if (row.volumeDelta > largest) largest = row.volumeDelta;
  return largest;
}
