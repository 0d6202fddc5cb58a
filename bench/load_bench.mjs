// The end-to-end load benchmark (run by bench/run_load_bench under its own
// Xvfb display): in the real application window, the time from a click on a
// generated full trading day in the saved data list to the replay face,
// against a floor measured in the same run: the zstd command line
// decompressing the file plus a bare JSON.parse of every line in the same
// web engine (bench/load_floor). Also the application's peak memory (VmHWM of
// the program and of its WebKit processes), and how the day plays at 60x as
// the screen shows it: how many of the clock's steps reach the screen (grabs
// of the frame counter) and whether the ladder's pictures are whole. All of
// it for each engine setting that matters under software GL (SETTINGS), each
// in a launch of its own, in one run.
//
// The replay face counts as shown in the first window grab that has the
// transport bar's play button and the ladder's best ask drawn; grabs follow
// one another without a pause, so the resolution is one grab's duration
// (reported).
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { check, journey, same, sleep, tools } from '../tests/desktop/journeys/harness.mjs';
import { learnLadderFigures, tornPictures } from '../tests/desktop/journeys/ladder_screen.mjs';
import * as L from '../tests/desktop/journeys/layout.mjs';

const rate = process.argv[2] ?? '5';
const ROUNDS = Math.max(2, Number(process.env.ZV_BENCH_ROUNDS ?? 4));
const PLAY_SECONDS = 10;

// The web engine's settings compared, each in a launch of its own: first
// what the host chooses by itself, then each setting that matters under
// software GL forced through the engine's own environment variables (the
// host leaves a value already set alone). Compositing off is the web view's
// hardware-acceleration policy "never". ZV_BENCH_SETTINGS picks some by
// their numbers, in the order given ("4,0").
const SETTINGS = [
  { name: "the host's choice", env: {} },
  { name: 'compositing on, painting with GL', env: { WEBKIT_DISABLE_COMPOSITING_MODE: '0', WEBKIT_SKIA_ENABLE_CPU_RENDERING: '0' } },
  { name: 'compositing on, painting on the CPU', env: { WEBKIT_DISABLE_COMPOSITING_MODE: '0', WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' } },
  { name: 'compositing off, painting with GL', env: { WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_SKIA_ENABLE_CPU_RENDERING: '0' } },
  { name: 'compositing off, painting on the CPU', env: { WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' } },
];
const order = process.env.ZV_BENCH_SETTINGS?.split(',').map(Number) ?? SETTINGS.map((_, i) => i);
check(order.every((i) => SETTINGS[i]), `ZV_BENCH_SETTINGS names no setting: ${process.env.ZV_BENCH_SETTINGS}`);
const loadFloor = process.env.ZV_LOAD_FLOOR;
const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Every process of the application: the program and its descendants.
function processTree(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  return tree;
}

function peakMemory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => status.match(new RegExp(`^${name}:\\s*(.*)$`, 'm'))?.[1];
  return { pid, name: field('Name'), hwmKb: parseInt(field('VmHWM'), 10), rssKb: parseInt(field('VmRSS'), 10) };
}

// Starts a new peak (VmHWM) at the present resident size, for each process.
function resetPeaks(pids) {
  for (const pid of pids) {
    try {
      fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
    } catch {
      // ended meanwhile
    }
  }
}

// The samples the page probe (bench/page_probe.js) wrote to the console.
function probeSamples(log) {
  const samples = [];
  for (const match of fs.readFileSync(log, 'utf8').matchAll(/zv-probe (\{.*\})/g)) samples.push(JSON.parse(match[1]));
  return samples;
}
const clockSeconds = (text) => text.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);

// Clicks the first saved day and grabs the window, one grab after another,
// until the replay face shows; the time from the click, what showed when
// (`seen`), the face's grab and each grab's duration (added to `grabTimes`).
async function openDay(app, list, grabTimes) {
  const start = process.hrtime.bigint();
  app.click(600, L.savedLines(list)[0].y);
  const seen = {};
  const mark = (name, frame, test) => {
    if (seen[name] === undefined && test(frame)) seen[name] = ms(start);
  };
  for (;;) {
    const before = process.hrtime.bigint();
    const frame = app.grab();
    grabTimes.push(ms(before));
    if (frame) {
      mark('percentage', frame, L.loadingPercentShows);
      mark('layout', frame, L.replayFaceShows);
      if (L.loadingRing(frame)) seen.lastLoading = ms(start);
    }
    if (frame && L.replayFaceShows(frame) && L.ladderDrawn(frame)) return { took: ms(start), seen, frame };
    check(ms(start) < 120000, 'no replay face within 120 s');
  }
}

journey('load_bench', async (j) => {
  check(loadFloor, 'ZV_LOAD_FLOOR is not set (run bench/run_load_bench)');
  const dataDir = path.join(j.root, 'recordings');
  const made = execFileSync(tools.makeRecording, [
    '--out', dataDir, '--code', '7203', '--date', '20250131', '--rate', rate, '--seed', '7',
  ]).toString();
  const file = made.split('\n')[0];
  const [, lines, snapshots, textBytes, fileBytes] = made.match(
    /record lines (\d+), snapshots (\d+), text bytes (\d+), file bytes (\d+)/,
  );
  console.log(
    `recording: ${lines} lines (${snapshots} "f" snapshots), ${(textBytes / 1e6).toFixed(1)} MB of text, ` +
      `${(fileBytes / 1e6).toFixed(1)} MB compressed (--rate ${rate})`,
  );

  // The floor, part one: the zstd command line's decompression, best of five.
  let zstdMs = Infinity;
  for (let i = 0; i < 5; i++) {
    const start = process.hrtime.bigint();
    const run = spawnSync('zstd', ['-dcq', file], { stdio: ['ignore', 'ignore', 'inherit'] });
    zstdMs = Math.min(zstdMs, ms(start));
    same(run.status, 0, 'zstd status');
  }
  // Part two: JSON.parse of every line in a page of the same web engine.
  const text = path.join(j.root, 'day.jsonl');
  execFileSync('zstd', ['-dqf', file, '-o', text]);
  const floorRun = spawnSync(loadFloor, [text], { encoding: 'utf8' });
  check(floorRun.status === 0, `load_floor failed: ${floorRun.stderr}`);
  const floor = JSON.parse(floorRun.stdout.trim().split('\n').pop());
  fs.rmSync(text);
  const floorMs = zstdMs + floor.parse_ms;

  await j.startTelemetry();
  await j.startSite();
  const results = [];
  for (const [run, index] of order.entries()) {
    const setting = SETTINGS[index];
    console.log(`--- ${setting.name}`);
    results.push({ setting, ...(await measureSetting(j, setting, run, { file, dataDir, full: index === 0 })) });
  }

  console.log(
    `floor: zstd -dc ${zstdMs.toFixed(0)} ms + JSON.parse of ${floor.lines} lines in WebKitGTK ` +
      `${floor.parse_ms.toFixed(0)} ms = ${floorMs.toFixed(0)} ms (each the best of its runs)`,
  );
  for (const result of results) report(result, floorMs);

  // The settings side by side.
  const x = (value) => `${value.toFixed(2)}x`;
  console.log(`\nat 60x, ${PLAY_SECONDS} s watched; opens against the floor of ${floorMs.toFixed(0)} ms:`);
  console.log(
    '| engine setting | first open | later opens, median | clock steps on screen a second (of 10), mean / worst second | ' +
      'ladder pictures a second | torn ladder pictures | frames the page drew a second |',
  );
  console.log('|---|---|---|---|---|---|---|');
  for (const { setting, rounds, play } of results) {
    console.log(
      `| ${setting.name} | ${x(rounds[0] / floorMs)} | ${x(median(rounds.slice(1)) / floorMs)} | ` +
        `${play.steps.toFixed(1)} / ${play.worstSecond} | ${play.ladderPerSecond.toFixed(1)} | ` +
        `${play.torn} of ${play.ladderPictures} | ${play.fps.toFixed(1)} |`,
    );
  }
});

// Plays the day at 60x from its opening and watches the window: the frame
// counter (it changes at every clock step, so each of its pictures is a step
// that reached the screen) and the ladder's price column (each picture read
// as a user would; torn ones counted). Also the frames the page drew, from
// the page probe.
async function play60x(app, file) {
  const reader = await learnLadderFigures(app, file);
  const probeFrom = probeSamples(app.log).length;
  app.click(L.replay.speed60.x, L.replay.speed60.y);
  app.key('space');
  await app.until('playing', (f) => L.playing(f));
  const [counter, ladder] = await app.watch([L.replay.counter, L.ladder.prices], PLAY_SECONDS);
  app.key('space');
  await app.until('paused', (f) => !L.playing(f));
  await sleep(600);

  // Each change of the counter, by the whole second of the watch it fell in.
  const changes = counter.pictures.slice(1).map((p) => p.at);
  const perSecond = Array.from({ length: Math.floor(PLAY_SECONDS) }, (_, s) => changes.filter((t) => t >= s * 1000 && t < (s + 1) * 1000).length);
  const torn = tornPictures(reader, ladder.pictures);

  // From the first sample that saw the clock moving to the last, so that
  // both ends fall while it moved (each to within the clock's second).
  const samples = probeSamples(app.log).slice(probeFrom);
  // Samples follow one another four a second only while a clock is on
  // screen; one after a longer gap belongs to another face.
  const first = samples.findIndex((s, i) => i > 0 && s.clock !== samples[i - 1].clock && s.t - samples[i - 1].t < 1000);
  let last = samples.length - 1;
  while (last > first && samples[last].clock === samples[last - 1].clock) last--;
  check(first > 0 && last > first, 'the page probe saw no moving clock (is ZV_PAGE_PROBE set?)');
  const wall = (samples[last].t - samples[first].t) / 1000;
  const replayed = clockSeconds(samples[last].clock) - clockSeconds(samples[first].clock);
  return {
    steps: changes.length / PLAY_SECONDS,
    worstSecond: Math.min(...perSecond),
    ladderPictures: ladder.pictures.length,
    ladderPerSecond: ladder.pictures.length / PLAY_SECONDS,
    torn: torn.length,
    tornHeld: torn.map((t) => t.picture.held),
    grabs: counter.grabs,
    fps: (samples[last].frames - samples[first].frames) / wall,
    wall,
    lag: wall * 60 - replayed,
  };
}

// One engine setting, the run-th measured: a launch on a profile of its own
// that opens the day ROUNDS times and plays it at 60x; with `full`, also the
// memory and the next launch's first open.
async function measureSetting(j, setting, run, { file, dataDir, full }) {
  // Mesa keeps the shaders it compiles on disk, as it does on a user's
  // machine (the test display turns that off): each setting's launch starts
  // with none, like the first launch on a new machine; the next launch finds
  // them.
  const env = {
    ...setting.env,
    // A display without a GPU and nothing telling Mesa so, as a user's
    // machine without one: the host has to notice software GL itself.
    LIBGL_ALWAYS_SOFTWARE: undefined,
    MESA_SHADER_CACHE_DISABLE: 'false',
    MESA_SHADER_CACHE_DIR: path.join(j.root, `mesa-shader-cache-${run}`),
  };
  const profile = j.profile(`user-${run}`);
  profile.writeSettings({ eulaAcceptedVersion: 1, dataDir });
  const app = await j.startApp(profile, { env });
  await app.until('the shell', (f) => L.shellShows(f, 'collection'));
  app.click(L.nav.saved.x, L.nav.saved.y);

  const rounds = [];
  const grabTimes = [];
  let firstMemory = [];
  // Per open: the resident size of each process just before the click, its
  // peak during the open, and its resident size once the open has settled.
  const openMemory = [];
  // When the loading face first showed a percentage, when it was last seen,
  // and when the replay face's layout first showed (before its ladder was
  // drawn), per open.
  const phases = [];
  for (let round = 0; round < ROUNDS; round++) {
    const list = await app.until('the saved data list', (f) => L.shellShows(f, 'saved') && L.savedLines(f).length === 1);
    await sleep(1500); // the list's own work has settled
    const pids = processTree(app.child.proc.pid);
    const idle = pids.map(peakMemory);
    resetPeaks(pids);
    const { took, seen, frame } = await openDay(app, list, grabTimes);
    rounds.push(took);
    phases.push(seen);
    if (round === 0) app.journey.keep(frame, `replay-face-${run}`);
    const peak = pids.map(peakMemory);
    if (round === 0) firstMemory = peak;
    await sleep(3000);
    openMemory.push({ idle, peak, settled: pids.map(peakMemory) });
    if (round < ROUNDS - 1) app.click(L.replay.back.x, L.replay.back.y);
  }

  const play = await play60x(app, file);
  const memory = processTree(app.child.proc.pid).map(peakMemory);
  const opens = [...fs.readFileSync(app.log, 'utf8').matchAll(/zv-probe-open (\{.*\})/g)].map((m) => JSON.parse(m[1]));
  app.close();
  await app.waitForExit();
  if (!full) return { rounds, grabTimes, phases, opens, play };

  // The next launch's first open.
  const next = await j.startApp(profile, { env });
  await next.until('the shell', (f) => L.shellShows(f, 'collection'));
  next.click(L.nav.saved.x, L.nav.saved.y);
  const nextList = await next.until('the saved data list', (f) => L.shellShows(f, 'saved') && L.savedLines(f).length === 1);
  await sleep(1500);
  const nextOpen = await openDay(next, nextList, grabTimes);
  next.close();
  await next.waitForExit();
  return { rounds, grabTimes, phases, opens, play, firstMemory, openMemory, memory, nextOpen };
}

function report(result, floorMs) {
  const { setting, rounds, grabTimes, phases, opens, play } = result;
  console.log(`--- ${setting.name}`);
  const warm = rounds.slice(1);
  const best = Math.min(...warm);
  console.log(
    `application, click to replay face: first open ${rounds[0].toFixed(0)} ms; then ` +
      `${warm.map((r) => r.toFixed(0)).join(', ')} ms (detected to within one window grab: median ${median(grabTimes).toFixed(0)} ms)`,
  );
  console.log(
    `ratio: first open ${(rounds[0] / floorMs).toFixed(2)}x the floor; later opens best ${(best / floorMs).toFixed(2)}x, ` +
      `median ${(median(warm) / floorMs).toFixed(2)}x (target at most 2.5x)`,
  );
  const phase = (p, name) => (p[name] === undefined ? '-' : p[name].toFixed(0));
  console.log(
    `phases (first percentage / loading face last seen / face's layout / face complete, ms): ` +
      rounds
        .map((r, i) => [phase(phases[i], 'percentage'), phase(phases[i], 'lastLoading'), phase(phases[i], 'layout'), r.toFixed(0)].join(' / '))
        .join('; '),
  );
  const at = (value) => (value === undefined ? '-' : value.toFixed(0));
  console.log(
    `in the page, after it had the click (loading face / first percentage in the document, its next two ` +
      `animation frames / the replay clock in the document, its next two animation frames, ms): ` +
      opens
        .map((o) => [at(o.face), `${at(o.percent)} ${at(o.percentFrame)} ${at(o.percentDrawn)}`, `${at(o.replay)} ${at(o.replayFrame)} ${at(o.replayDrawn)}`].join(' / '))
        .join('; '),
  );
  const held = play.tornHeld;
  console.log(
    `playing at 60x, watched for ${PLAY_SECONDS} s (${play.grabs} grabs of each region): ` +
      `${play.steps.toFixed(1)} clock steps a second reached the screen (of 10; the worst second ${play.worstSecond}); ` +
      `${play.ladderPictures} distinct pictures of the ladder's price column, ${play.torn} of them torn` +
      (held.length ? ` (on screen ${(held.reduce((a, b) => a + b, 0) / held.length).toFixed(0)} ms on average)` : '') +
      `; the page drew ${play.fps.toFixed(1)} frames a second (target at least 30) and its clock ` +
      `${play.lag > 2 ? `fell ${play.lag.toFixed(0)} s behind` : 'kept up'} over ${play.wall.toFixed(1)} s`,
  );
  if (!result.nextOpen) return;

  console.log(
    `the next launch's first open (the shaders the first launch compiled kept by Mesa): ${result.nextOpen.took.toFixed(0)} ms, ` +
      `${(result.nextOpen.took / floorMs).toFixed(2)}x the floor`,
  );
  const mb = (kb) => (kb / 1024).toFixed(0);
  const memoryText = (list) =>
    `${list.map((m) => `${m.name} ${mb(m.hwmKb)} MB`).join(', ')}; sum ${mb(list.reduce((sum, m) => sum + m.hwmKb, 0))} MB`;
  console.log(`peak memory (VmHWM) during the first open: ${memoryText(result.firstMemory)}`);
  console.log(`peak memory (VmHWM) since the first open's start, after ${ROUNDS} opens and the play: ${memoryText(result.memory)}`);
  const byName = (list, name) => list.find((m) => m.name === name) ?? { rssKb: 0, hwmKb: 0 };
  const program = 'zentrovask';
  const web = 'WebKitWebProces';
  const openMemory = result.openMemory;
  console.log(
    `the application during each open (resident before the click / peak / settled 3 s after the face, MB): ` +
      openMemory
        .map((o) => [byName(o.idle, program).rssKb, byName(o.peak, program).hwmKb, byName(o.settled, program).rssKb].map(mb).join(' / '))
        .join('; '),
  );
  const growth = Math.max(...openMemory.map((o) => byName(o.peak, program).hwmKb - byName(o.idle, program).rssKb));
  console.log(`the application's growth during an open: at most ${mb(growth)} MB over its resident size before the click (target at most 64 MB)`);
  console.log(
    `the web process during each open (resident before / peak / settled, MB): ` +
      openMemory
        .map((o) => [byName(o.idle, web).rssKb, byName(o.peak, web).hwmKb, byName(o.settled, web).rssKb].map(mb).join(' / '))
        .join('; '),
  );
  const webFirst = byName(openMemory[0].settled, web).rssKb;
  const webLast = byName(openMemory.at(-1).settled, web).rssKb;
  console.log(
    `the web process settled after ${ROUNDS} opens ${mb(webLast)} MB against ${mb(webFirst)} MB after the first: ` +
      `${(webLast / webFirst).toFixed(2)}x (target at most 1.15x)`,
  );
}
