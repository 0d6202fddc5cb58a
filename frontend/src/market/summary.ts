// The texts of the summary card for one frame.
import type { ReplayFrame } from './recordLine.ts';
import { formatNumber, formatPercent } from './marketHelpers.ts';
import { palette } from '../shell/palette.ts';

export const EM_DASH = '—';
const RISING = palette.green400;
const FALLING = palette.rose400;
const NEUTRAL = palette.slate500;

const numberOrNull = (value: unknown): number | null => (typeof value === 'number' ? value : null);

export interface SummaryTexts {
  price: string;
  change: string;
  changePercent: string;
  changeColor: string;
  open: string;
  high: string;
  low: string;
  previousClose: string;
  volume: string;
  vwap: string;
  marketCap: string;
}

export function summaryTexts(entry: ReplayFrame | null): SummaryTexts {
  const board = entry?.board;
  const trade = board?.trade;
  const daily = board?.daily;
  const percent = numberOrNull(trade?.changePercent);
  const has = percent !== null;
  // The sign of the change follows the percentage, not the change itself.
  return {
    price: formatNumber(numberOrNull(trade?.price)),
    change: has ? `${percent >= 0 ? '+' : ''}${formatNumber(numberOrNull(trade?.change))}` : EM_DASH,
    changePercent: `(${has ? formatPercent(percent) : EM_DASH})`,
    changeColor: has ? (percent >= 0 ? RISING : FALLING) : NEUTRAL,
    open: formatNumber(numberOrNull(daily?.open)),
    high: formatNumber(numberOrNull(daily?.high)),
    low: formatNumber(numberOrNull(daily?.low)),
    previousClose: formatNumber(numberOrNull(daily?.previousClose)),
    volume: formatNumber(numberOrNull(daily?.volume)),
    vwap: formatNumber(numberOrNull(daily?.vwap)),
    marketCap: formatNumber(numberOrNull(board?.marketCap)),
  };
}
