// The ladder as it reaches the screen: the figures are learnt from the
// recording's first frame shown paused, then every picture of the price
// column is read and checked as a user would check it (twenty prices, each
// below the one above); and the glows of the quantities that changed.
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { check, sleep } from './harness.mjs';
import * as L from './layout.mjs';
import { GlyphReader } from './screen_text.mjs';

// The twenty prices of a recording's first snapshot, top to bottom: ask
// levels 10 to 1, then bid levels 1 to 10.
export async function firstFramePrices(file) {
  const zstd = spawn('zstd', ['-dc', file], { stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = readline.createInterface({ input: zstd.stdout });
  try {
    for await (const line of lines) {
      const record = JSON.parse(line);
      if (record.t !== 'f') continue;
      const { asks, bids } = record.board.quotes;
      return [...asks.slice(0, 10).reverse(), ...bids.slice(0, 10)].map((level) => level.price);
    }
  } finally {
    lines.close();
    zstd.kill();
  }
  throw new Error(`no snapshot in ${file}`);
}

// A price as the ladder writes it (grouped, up to three decimals).
const priceText = (price) => new Intl.NumberFormat('en-US', { maximumFractionDigits: 3 }).format(price);

// Shows the first frame (End, then Home, each waited for on the frame
// counter) and learns the figures from its price column; gives the reader.
export async function learnLadderFigures(app, file) {
  const prices = await firstFramePrices(file);
  let before = app.grab();
  for (const key of ['End', 'Home']) {
    app.key(key);
    const counterBefore = before;
    before = await app.until(`the frame counter after ${key}`, (f) => !L.sameRegion(f, counterBefore, L.replay.counter));
  }
  const origin = L.ladder.prices;
  let reader = null;
  await app.steady(
    'the first frame in the ladder',
    (f) => {
      reader = new GlyphReader();
      return prices.every((price, i) => reader.learn(f, L.ladderPriceCell(i, origin), priceText(price)));
    },
    L.ladder.prices,
  );
  check([...'0123456789'].every((d) => reader.alphabet.includes(d)), `the first frame shows only ${reader.alphabet}`);
  // The same frame a moment later reads as learnt.
  await sleep(300);
  const again = app.grab();
  const read = prices.map((_, i) => reader.read(again, L.ladderPriceCell(i, origin)));
  check(
    read.every((text, i) => text === priceText(prices[i])),
    `the first frame reads back as ${JSON.stringify(read)}`,
  );
  return reader;
}

// The quantity cells that glow in a picture of the quantity columns (a grab
// of L.ladderQuantities): their spot tinted far more than a bar tints it,
// green for a rise, rose for a fall.
export function glowingCells(picture) {
  const glowing = [];
  for (const spot of L.ladderQuantitySpots(L.ladderQuantities)) {
    const [r, g] = picture.rgb(spot.x, spot.y);
    // A bar alone is (35, 71, 72) or (70, 53, 68); a glow a tenth of its way
    // through, (38, 94, 86) or (101, 63, 79).
    if (g > 85 && g - r > 40) glowing.push({ ...spot, glow: 'green' });
    else if (r > 85 && r - g > 28) glowing.push({ ...spot, glow: 'rose' });
  }
  return glowing;
}

// Steps the paused replay one frame on at a time (up to `tries` times) until
// a step makes a quantity cell glow on screen; gives what was seen: the
// glowing cells at their brightest and whether the glow had gone from the
// screen half a second later, or null when no step made any cell glow.
export async function glowAfterStep(app, tries = 5) {
  for (let i = 0; i < tries; i++) {
    app.key('period');
    const [watched] = await app.watch([L.ladderQuantities], 0.6);
    const glows = watched.pictures.map(glowingCells);
    const brightest = glows.reduce((a, b) => (b.length > a.length ? b : a), []);
    if (brightest.length > 0) return { cells: brightest, faded: glows.at(-1).length === 0, pictures: glows.length };
  }
  return null;
}

// What a picture of the price column (a grab of L.ladder.prices) shows:
// the twenty texts ('' for an empty cell, null for one that is no price),
// and what is wrong with it, or null.
export function readPriceColumn(reader, picture) {
  const texts = [];
  for (let i = 0; i < L.ladder.levels; i++) texts.push(reader.read(picture, L.ladderPriceCell(i)));
  const empty = texts.flatMap((t, i) => (t === '' ? [i] : []));
  const unreadable = texts.flatMap((t, i) => (t === null ? [i] : []));
  const prices = texts.map((t) => (t ? Number(t.replaceAll(',', '')) : null));
  const unordered = [];
  for (let i = 1; i < prices.length; i++) {
    if (prices[i] !== null && prices[i - 1] !== null && !(prices[i] < prices[i - 1])) unordered.push(i);
  }
  const faults = [];
  if (empty.length) faults.push(`empty rows ${empty.join(' ')}`);
  if (unreadable.length) faults.push(`rows with no price ${unreadable.join(' ')}`);
  if (unordered.length) faults.push(`rows not below the row above ${unordered.join(' ')}`);
  return { texts, fault: faults.length ? faults.join('; ') : null };
}

// The pictures of a watch of the price column that are torn, each with its
// reading.
export function tornPictures(reader, pictures) {
  return pictures.map((picture) => ({ picture, ...readPriceColumn(reader, picture) })).filter((p) => p.fault);
}
