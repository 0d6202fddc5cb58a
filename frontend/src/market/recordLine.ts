// The record lines of a recording as the market views read them: one
// accepted frame line carries the instrument and its board.
export interface Instrument {
  symbol?: string | null;
  name?: string | null;
  exchange?: string | null;
}

export interface QuoteLevel {
  price?: number | null;
  qty?: number | null;
  condition?: string | null;
}

export interface Quotes {
  asks?: QuoteLevel[] | null;
  bids?: QuoteLevel[] | null;
  marketSellQty?: number | null;
  marketBuyQty?: number | null;
  overQty?: number | null;
  underQty?: number | null;
}

export interface Trade {
  price?: number | null;
  time?: string | null;
  change?: number | null;
  changePercent?: number | null;
}

export interface Daily {
  open?: number | null;
  high?: number | null;
  low?: number | null;
  previousClose?: number | null;
  volume?: number | null;
  vwap?: number | null;
}

export interface Board {
  quotes?: Quotes | null;
  trade?: Trade | null;
  daily?: Daily | null;
  marketCap?: number | null;
}

// One accepted "f" line. Never modified once built.
export interface ReplayFrame {
  ms: number;
  instrument: Instrument;
  board: Board;
}
