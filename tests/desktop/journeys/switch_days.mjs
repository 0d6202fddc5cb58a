// An impatient user switching between two recorded days: opens one from the
// saved data page, leaves it by the sidebar after 0.1 to 0.8 s (while it is
// still loading, mostly), opens the other, and so on. The program must live
// through every switch, and the last day opened must show its whole day: its
// own name, and End taking the frame counter to the day's number of frames.
//
// The pauses come from a seeded sequence; the seed is printed, and
// ZV_JOURNEY_SEED=<seed> replays the same run.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { check, journey, JourneyError, same, sleep, tools } from './harness.mjs';
import * as L from './layout.mjs';

const SWITCHES = 100;

// A small generator with a 32-bit state (mulberry32): the same pauses for a seed.
function pauses(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    const unit = ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    return Math.round(100 + 700 * unit);
  };
}

const { counter, header, transport } = L.replay;
const face = (f) => L.replayFaceShows(f) && L.ladderDrawn(f);
const listShows = (f) => L.shellShows(f, 'saved') && L.savedLines(f).length === 2;

// ---------------------------------------------------------------------------
// Reading the frame counter ("index / total", right-aligned, monospace): its
// glyphs are cut apart at the blank columns between them and each is matched
// with the closest glyph learnt from this window, where the counter showed a
// known text.

function counterGlyphs(frame) {
  const { x, y, w, h } = counter;
  const background = frame.rgb(x + 2, y + 2);
  const ink = (px, py) => Math.max(...frame.rgb(px, py).map((c, i) => Math.abs(c - background[i])));
  const inked = [];
  for (let px = x; px < x + w; px++) {
    let any = false;
    for (let py = y; py < y + h && !any; py++) any = ink(px, py) > 40;
    inked.push(any);
  }
  const spans = [];
  for (let i = 0; i < inked.length; i++) {
    if (!inked[i]) continue;
    let end = i;
    while (end + 1 < inked.length && inked[end + 1]) end++;
    spans.push([x + i, x + end]);
    i = end;
  }
  return spans.map(([from, to]) => {
    const pixels = [];
    for (let py = y; py < y + h; py++) for (let px = from; px <= to; px++) pixels.push(ink(px, py));
    return { width: to - from + 1, pixels };
  });
}

// How far apart two glyphs look: their ink compared column by column, the
// narrower one tried at each offset inside the wider one.
function distance(a, b) {
  const [wide, narrow] = a.width >= b.width ? [a, b] : [b, a];
  const rows = wide.pixels.length / wide.width;
  let best = Infinity;
  for (let offset = 0; offset <= wide.width - narrow.width; offset++) {
    let sum = 0;
    for (let r = 0; r < rows; r++) {
      for (let c = 0; c < wide.width; c++) {
        const inNarrow = c - offset >= 0 && c - offset < narrow.width;
        const n = inNarrow ? narrow.pixels[r * narrow.width + c - offset] : 0;
        sum += Math.abs(wide.pixels[r * wide.width + c] - n);
      }
    }
    best = Math.min(best, sum);
  }
  return best;
}

function readCounter(frame, glyphs) {
  return counterGlyphs(frame)
    .map((glyph) => {
      let best = '?';
      let bestDistance = Infinity;
      for (const [text, known] of glyphs) {
        const d = distance(glyph, known);
        if (d < bestDistance) [best, bestDistance] = [text, d];
      }
      return best;
    })
    .join('');
}

// From the first frame, steps one frame at a time: the counter shows "1 / T"
// to "10 / T", which gives every digit and the slash. Leaves the replay at
// frame 10.
async function learnCounterGlyphs(j, app) {
  app.key('Home');
  let frame = await app.steady('the first frame', face, transport);
  const glyphs = new Map();
  for (let index = 1; index <= 10; index++) {
    if (index > 1) {
      const before = frame;
      app.key('period');
      frame = await app.steady(`frame ${index}`, (f) => face(f) && !L.sameRegion(f, before, counter), transport);
    }
    const seen = counterGlyphs(frame);
    const digits = String(index);
    check(seen.length > digits.length + 1, `the counter at frame ${index} shows ${seen.length} glyphs`);
    [...digits].forEach((digit, i) => glyphs.set(digit, seen[i]));
    glyphs.set('/', seen[digits.length]);
  }
  j.keep(frame, 'counter-at-frame-10');
  return { glyphs, frame };
}

// ---------------------------------------------------------------------------

journey('switch_days', async (j) => {
  const seed = Number(process.env.ZV_JOURNEY_SEED ?? Math.floor(Math.random() * 2 ** 32));
  j.step(`seed ${seed} (ZV_JOURNEY_SEED=${seed} replays this run)`);
  const pause = pauses(seed);

  await j.startTelemetry();
  await j.startSite();
  const dataDir = path.join(j.root, 'recordings');
  // About 22,000 and 62,000 snapshot lines; the larger day is newer, so it
  // is the first line of the list.
  const make = (args) => {
    const printed = execFileSync(tools.makeRecording, ['--out', dataDir, ...args]).toString();
    return Number(printed.match(/snapshots (\d+)/)[1]);
  };
  const days = [
    {
      label: 'large',
      frames: make(['--code', '6758', '--name', 'ソニーグループ', '--date', '20250131', '--rate', '3', '--end', '15:00']),
    },
    { label: 'small', frames: make(['--code', '7203', '--date', '20250130', '--rate', '1']) },
  ];
  j.step(`days of ${days[0].frames} and ${days[1].frames} frames`);

  const profile = j.profile('user');
  profile.writeSettings({ eulaAcceptedVersion: 1, dataDir });
  const app = await j.startApp(profile);
  await app.until('the shell', (f) => L.shellShows(f, 'collection'));
  app.click(L.nav.saved.x, L.nav.saved.y);
  let list = await app.until('the two listed days', listShows);

  // Opens the large day first and last: opens alternate, one more than the
  // switches. The program must still run after every switch.
  j.step(`${SWITCHES} switches`);
  const startedAt = Date.now();
  let switches = 0;
  let listWait = 0;
  let open = null;
  const alive = () => check(app.child.running, 'the program ended');
  try {
    for (;;) {
      open = days[switches % 2];
      app.click(600, L.savedLines(list)[days.indexOf(open)].y);
      await app.until(`the ${open.label} day to start opening`, (f) => !listShows(f), { every: 0 });
      alive();
      if (switches === SWITCHES) break;
      await sleep(pause());
      alive();
      const left = Date.now();
      app.click(L.nav.saved.x, L.nav.saved.y);
      list = await app.until('the list again', listShows, { every: 0 });
      listWait += Date.now() - left;
      alive();
      switches += 1;
      if (switches % 20 === 0) {
        const seconds = ((Date.now() - startedAt) / 1000).toFixed(0);
        j.step(`${switches} switches, ${seconds} s (the list came back after ${(listWait / 20).toFixed(0)} ms on average)`);
        listWait = 0;
      }
    }
  } catch (error) {
    // The end of the process is seen a moment after its window went.
    await Promise.race([app.child.exited, sleep(2000)]);
    if (app.child.running) throw error;
    const { code, signal } = app.child.exit;
    throw new JourneyError(
      `the program ended ${((Date.now() - startedAt) / 1000).toFixed(1)} s into the switching, after ${switches} ` +
        `switches (${signal ? `signal ${signal}` : `status ${code}`}); seed ${seed}`,
    );
  }

  // The whole day: the replay face with the day's name, and End takes the
  // counter to the day's number of frames. The other day, opened calmly
  // afterwards, shows another name and its own number; the last one opened
  // again shows the same name as after the switches.
  j.step(`the last day opened (${open.label}) shows its whole day`);
  const last = await app.steady(`the ${open.label} day`, face, transport, { timeout: 60000 });
  j.keep(last, 'last-opened');
  const { glyphs, frame: atFrame10 } = await learnCounterGlyphs(j, app);
  const whole = async (day, before) => {
    app.key('End');
    const lastFrame = (f) => face(f) && !L.sameRegion(f, before, counter);
    const end = await app.steady(`the ${day.label} day's last frame`, lastFrame, transport);
    j.keep(end, `${day.label}-end`);
    same(readCounter(end, glyphs), `${day.frames}/${day.frames}`, `the counter at the ${day.label} day's end`);
  };
  await whole(open, atFrame10);
  const reopen = async (day) => {
    app.click(L.nav.saved.x, L.nav.saved.y);
    const list = await app.until('the two listed days', listShows);
    app.click(600, L.savedLines(list)[days.indexOf(day)].y);
    return app.steady(`the ${day.label} day, opened calmly`, face, transport, { timeout: 60000 });
  };
  const other = days.find((day) => day !== open);
  const otherOpened = await reopen(other);
  check(!L.sameRegion(otherOpened, last, header), `the ${other.label} day shows the name of the ${open.label} day`);
  await whole(other, otherOpened);
  const again = await reopen(open);
  check(L.sameRegion(again, last, header), `the ${open.label} day shows another name than after the switches`);

  app.close();
  same((await app.waitForExit()).code, 0, 'exit status');
});
