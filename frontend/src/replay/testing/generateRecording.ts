// Test recordings: a trading day of record lines as the recorder writes them
// (a header, segment markers and order-book snapshots), made from a seed so
// that every run gets the same day. For tests and benchmarks only.

export interface RecordingOptions {
  // The local date of the day.
  year?: number;
  month?: number;
  day?: number;
  // Number of snapshot ("f") lines.
  frames?: number;
  // Recorded stretches as local times of day in milliseconds.
  segments?: [number, number][];
  seed?: number;
  instrument?: { symbol: string; name: string; exchange: string };
  startPrice?: number;
}

const H = 3_600_000;
const M = 60_000;

export const FULL_DAY_SEGMENTS: [number, number][] = [
  [8 * H + 59 * M, 11 * H + 30 * M + 30_000],
  [12 * H + 25 * M, 15 * H + 30 * M],
];

export const TOYOTA = { symbol: '7203', name: 'トヨタ自動車', exchange: '東証プライム' };

// A small, fast and seedable generator (mulberry32).
function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

function isoLocal(ms: number): string {
  const d = new Date(ms);
  const offset = -d.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const abs = Math.abs(offset);
  return (
    `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}` +
    `${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`
  );
}

// The lines of one day, handed out a chunk at a time so that a whole day
// never has to be held twice.
export function* recordingChunks(options: RecordingOptions = {}, chunkLines = 5000): Generator<string[]> {
  const {
    year = 2025,
    month = 1,
    day = 31,
    frames = 60_000,
    segments = FULL_DAY_SEGMENTS,
    seed = 7203,
    instrument = TOYOTA,
    startPrice = 2800,
  } = options;
  const next = random(seed);
  const midnight = new Date(year, month - 1, day).getTime();
  const recorded = segments.reduce((sum, [from, to]) => sum + (to - from), 0);
  const step = recorded / Math.max(frames, 1);

  const tick = 0.5;
  const previousClose = startPrice;
  let price = startPrice;
  let open: number | null = null;
  let high = price;
  let low = price;
  let volume = 0;
  let turnover = 0;

  let chunk: string[] = [JSON.stringify({ t: 'h', instrument })];
  const push = function* (line: string) {
    chunk.push(line);
    if (chunk.length >= chunkLines) {
      yield chunk;
      chunk = [];
    }
  };

  let made = 0;
  for (let s = 0; s < segments.length; s++) {
    const [from, to] = segments[s];
    yield* push(JSON.stringify({ t: 'segStart', ms: midnight + from }));
    const count = s === segments.length - 1 ? frames - made : Math.round(((to - from) / recorded) * frames);
    for (let i = 0; i < count; i++) {
      const ms = Math.floor(midnight + from + (i + next() * 0.9) * step);
      const traded = next() < 0.55;
      if (traded) {
        const move = Math.floor(next() * 5) - 2;
        price = Math.max(tick, price + move * tick);
        const qty = 100 * (1 + Math.floor(next() * next() * 30));
        volume += qty;
        turnover += qty * price;
        open ??= price;
        high = Math.max(high, price);
        low = Math.min(low, price);
      }
      const asks = [];
      const bids = [];
      for (let n = 0; n < 10; n++) {
        asks.push({ price: price + (n + 1) * tick, qty: 100 * (1 + Math.floor(next() * 80)) });
        bids.push({ price: price - n * tick, qty: 100 * (1 + Math.floor(next() * 80)) });
      }
      if (next() < 0.02) (asks[0] as Record<string, unknown>).condition = 'special';
      if (next() < 0.02) (bids[0] as Record<string, unknown>).condition = 'caution';
      const change = price - previousClose;
      const board = {
        quotes: {
          asks,
          bids,
          marketSellQty: 100 * Math.floor(next() * 50),
          marketBuyQty: 100 * Math.floor(next() * 50),
          overQty: 100 * (1000 + Math.floor(next() * 500)),
          underQty: 100 * (1000 + Math.floor(next() * 500)),
        },
        trade: {
          price,
          time: isoLocal(ms),
          change,
          changePercent: Math.round((change / previousClose) * 10000) / 100,
        },
        daily: {
          open,
          high,
          low,
          previousClose,
          volume,
          vwap: volume > 0 ? Math.round((turnover / volume) * 100) / 100 : null,
        },
        marketCap: Math.round(price * 15_794_987_460),
      };
      yield* push(JSON.stringify({ t: 'f', ms, board }));
    }
    made += count;
    yield* push(JSON.stringify({ t: 'segEnd', ms: midnight + to }));
  }
  if (chunk.length > 0) yield chunk;
}

export function recordingLines(options: RecordingOptions = {}): string[] {
  const lines: string[] = [];
  for (const chunk of recordingChunks(options)) lines.push(...chunk);
  return lines;
}
