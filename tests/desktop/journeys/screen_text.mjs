// Reading text off window grabs the way an eye does: the glyphs of a cell are
// the runs of columns that hold ink (pixels away from the cell's
// background), each matched against glyphs learnt from cells whose text is
// known. One font, one size: the ladder's bold figures.

// How far a pixel is from the background, 0 to 1 of the cell's strongest ink:
// the same glyph on another background or in another colour looks alike.
function inkOf(frame, cell) {
  const background = frame.rgb(cell.x + 2, cell.y + 2);
  const ink = new Float32Array(cell.w * cell.h);
  let strongest = 0;
  for (let y = 0; y < cell.h; y++) {
    for (let x = 0; x < cell.w; x++) {
      const pixel = frame.rgb(cell.x + x, cell.y + y);
      const value = Math.max(...pixel.map((c, k) => Math.abs(c - background[k])));
      ink[y * cell.w + x] = value;
      strongest = Math.max(strongest, value);
    }
  }
  // A cell of background alone, or with only a faint trace in it.
  if (strongest < 40) return null;
  for (let i = 0; i < ink.length; i++) ink[i] /= strongest;
  return ink;
}

const INKED = 0.25;
const GLYPH_WIDTH = 14;

// The glyphs of a cell, left to right: each an image GLYPH_WIDTH wide from
// one column before its first inked column, the cell's full height.
function glyphsOf(frame, cell) {
  const ink = inkOf(frame, cell);
  if (!ink) return [];
  const inked = (x) => {
    for (let y = 0; y < cell.h; y++) if (ink[y * cell.w + x] > INKED) return true;
    return false;
  };
  const runs = [];
  let start = null;
  for (let x = 0; x <= cell.w; x++) {
    if (x < cell.w && inked(x)) {
      if (start === null) start = x;
    } else if (start !== null) {
      runs.push({ from: start, to: x - 1 });
      start = null;
    }
  }
  return runs.map(({ from, to }) => {
    const image = new Float32Array(GLYPH_WIDTH * cell.h);
    for (let y = 0; y < cell.h; y++) {
      for (let x = 0; x < GLYPH_WIDTH; x++) {
        const sx = from - 1 + x;
        // Only this run's columns: a neighbour's ink is not part of it.
        if (sx >= from - 1 && sx <= to + 1 && sx >= 0 && sx < cell.w) image[y * GLYPH_WIDTH + x] = ink[y * cell.w + sx];
      }
    }
    return { width: to - from + 1, image };
  });
}

// The mean difference of two glyph images, the second shifted by up to a
// pixel either way (text drawn at another sub-pixel position).
function distance(a, b, height) {
  let best = Infinity;
  for (let dx = -1; dx <= 1; dx++) {
    let sum = 0;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < GLYPH_WIDTH; x++) {
        const bx = x + dx;
        const bv = bx >= 0 && bx < GLYPH_WIDTH ? b[y * GLYPH_WIDTH + bx] : 0;
        sum += Math.abs(a[y * GLYPH_WIDTH + x] - bv);
      }
    }
    best = Math.min(best, sum);
  }
  return best / height;
}

// A glyph counts as read when its nearest learnt glyph is this close (in
// summed ink per row); a partly drawn or overdrawn glyph is further away.
const MATCH = 0.6;

export class GlyphReader {
  constructor() {
    this.known = []; // {char, width, image, height}
  }

  // Learns the glyphs of a cell that shows `text`; false when the cell does
  // not hold one glyph per character.
  learn(frame, cell, text) {
    const glyphs = glyphsOf(frame, cell);
    if (glyphs.length !== text.length) return false;
    glyphs.forEach((g, i) => this.known.push({ char: text[i], width: g.width, image: g.image, height: cell.h }));
    return true;
  }

  // The characters learnt so far.
  get alphabet() {
    return [...new Set(this.known.map((k) => k.char))].sort().join('');
  }

  // The text of a cell: '' when it is empty, null when some glyph matches
  // nothing learnt.
  read(frame, cell) {
    let text = '';
    for (const glyph of glyphsOf(frame, cell)) {
      let best = { char: null, d: Infinity };
      for (const k of this.known) {
        if (k.height !== cell.h || Math.abs(k.width - glyph.width) > 2) continue;
        const d = distance(glyph.image, k.image, cell.h);
        if (d < best.d) best = { char: k.char, d };
      }
      if (best.d > MATCH) return null;
      text += best.char;
    }
    return text;
  }
}
