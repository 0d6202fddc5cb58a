#!/usr/bin/env node
// The replay's costs in Debian's Chromium, each against a floor or a bound
// measured in the same run:
//   - building the model of a generated full day (parsing every chunk and
//     publishing the sorted frames) against a bare loop of JSON.parse over the
//     same lines in the same page;
//   - the main thread's script work per clock tick while playing at 60x with
//     all four views on screen (from a trace), and a seek back across the day;
//   - the JS heap after loading that day against the day's text size.
// Usage: node bench/replay-bench.mjs [frames | recording]
//   frames: a day made by the front end's test generator with this many "f"
//   lines (default 60000); recording: a file in the record-line format
//   (".jsonl.zst" or ".jsonl"), for example one from tools/make_recording.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const frontendDir = path.join(root, 'frontend');
const vite = await import(pathToFileURL(path.join(frontendDir, 'node_modules/vite/dist/node/index.js')).href);
const { chromium } = await import(pathToFileURL(path.join(frontendDir, 'node_modules/playwright-core/index.mjs')).href);

const ARGUMENT = process.argv[2] ?? '60000';
const RECORDING = /^\d+$/.test(ARGUMENT) ? null : path.resolve(ARGUMENT);
const FRAMES = RECORDING ? 0 : Number(ARGUMENT);
const PLAY_SECONDS = Number(process.env.ZV_BENCH_PLAY_SECONDS ?? 20);
const PROFILE = process.env.ZV_BENCH_PROFILE === '1';
const OPENS = Number(process.env.ZV_BENCH_OPENS ?? 4);
const SHOT = process.env.ZV_BENCH_SHOT;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// The stand-in desktop host inside the page: streams the generated day as the
// desktop host does (chunks of 5000 lines, a pause between chunks) and times
// every delivery of an event to the page's handlers.
function benchHost() {
  const listeners = new Map();
  let nextId = 1;
  const bench = {
    chunks: null,
    textBytes: 0,
    lines: 0,
    handlerMs: 0,
    firstEmit: 0,
    completed: null,
  };
  const emit = (event, payload) => {
    const start = performance.now();
    for (const [id, entry] of [...listeners]) {
      if (entry.event === event) entry.handler({ event, payload, id });
    }
    const spent = performance.now() - start;
    bench.handlerMs += spent;
    if (event === 'playback-complete') bench.completeMs = spent;
    if (event === 'playback-progress') bench.progressMs += spent;
  };
  bench.prepare = async (frames, url) => {
    const encoder = new TextEncoder();
    if (url) {
      // Kept lines as the desktop host sends them: non-blank, 5000 a chunk.
      const lines = (await (await fetch(url)).text()).split('\n').map((l) => l.replace(/\r$/, '')).filter((l) => l.trim() !== '');
      bench.chunks = [];
      for (let i = 0; i < lines.length; i += 5000) bench.chunks.push(lines.slice(i, i + 5000));
    } else {
      bench.chunks = [...window.__zvTest.recordingChunks({ frames })];
    }
    bench.lines = 0;
    bench.textBytes = 0;
    for (const chunk of bench.chunks) {
      for (const line of chunk) bench.textBytes += encoder.encode(line).length + 1;
      bench.lines += chunk.length;
    }
    return { lines: bench.lines, textBytes: bench.textBytes };
  };
  // One bare pass of JSON.parse over every line, the results dropped.
  bench.parseFloor = () => {
    const start = performance.now();
    let kept = 0;
    for (const chunk of bench.chunks) for (const line of chunk) if (JSON.parse(line)) kept++;
    const spent = performance.now() - start;
    if (kept !== bench.lines) throw new Error('lost lines');
    return spent;
  };
  // The same loop keeping every parsed value, as any model that holds the
  // lines' objects must: the cost of keeping them (the garbage collector
  // moving what survives) on top of the parse.
  bench.keepFloor = () => {
    const start = performance.now();
    const kept = [];
    for (const chunk of bench.chunks) for (const line of chunk) kept.push(JSON.parse(line));
    const spent = performance.now() - start;
    if (kept.length !== bench.lines) throw new Error('lost lines');
    return spent;
  };
  const stream = () => {
    const chunks = bench.chunks;
    bench.chunks = null;
    bench.handlerMs = 0;
    bench.progressMs = 0;
    let sent = 0;
    let resolveDone;
    bench.completed = new Promise((resolve) => (resolveDone = resolve));
    const step = (i) => {
      if (i === 0) bench.firstEmit = performance.now();
      const chunk = chunks[i];
      chunks[i] = null;
      emit('playback-data-chunk', chunk);
      sent += chunk.length;
      if (chunk.length === 5000) emit('playback-progress', Math.min(99, Math.floor((sent * 100) / bench.lines)));
      if (i === chunks.length - 1) {
        emit('playback-complete', null);
        resolveDone({ handlerMs: bench.handlerMs, completeMs: bench.completeMs, progressMs: bench.progressMs, firstEmit: bench.firstEmit });
      } else {
        setTimeout(() => step(i + 1), 0);
      }
    };
    setTimeout(() => step(0), 0);
  };
  window.__bench = bench;
  const commands = {
    'plugin:store|load': () => 1,
    'plugin:store|get': ({ key }) => (key === 'eulaAcceptedVersion' ? [1, true] : [null, false]),
    'plugin:app|version': () => '1.0.0',
    'plugin:updater|check': () => null,
    load_data_stream: () => {
      stream();
      return null;
    },
  };
  window.__ZENTROVASK__ = {
    async invoke(cmd, args = {}) {
      const command = commands[cmd];
      if (!command) throw `command ${cmd} not found`;
      return command(args);
    },
    async listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(_event, id) {
      listeners.delete(id);
    },
  };
}

// Trace analysis: the renderer's main thread, its script intervals (merged so
// nested events count once) and its busy intervals (every task).
const SCRIPT_EVENTS = new Set([
  'FunctionCall',
  'TimerFire',
  'EventDispatch',
  'FireAnimationFrame',
  'RunMicrotasks',
  'EvaluateScript',
  'v8.evaluateModule',
  'FireIdleCallback',
  'V8.Execute',
]);
const TASK_EVENTS = new Set(['RunTask', 'ThreadControllerImpl::RunTask']);
// The kinds of main-thread work a tick is split into (medians per tick).
const BREAKDOWN = [
  ['script', SCRIPT_EVENTS],
  ['style', new Set(['UpdateLayoutTree', 'ParseAuthorStyleSheet'])],
  ['layout', new Set(['Layout'])],
  ['pre-paint and paint', new Set(['PrePaint', 'Paint', 'PaintImage', 'RasterTask'])],
  ['layers and commit', new Set(['Layerize', 'UpdateLayer', 'Commit', 'CompositeLayers'])],
  ['garbage collection', new Set(['MajorGC', 'MinorGC', 'V8.GC_SCAVENGER', 'V8.GC_MARK_COMPACTOR'])],
];

function mainThreadOf(events) {
  const counts = new Map();
  for (const e of events) {
    if (e.name === 'TimerFire') {
      const key = `${e.pid}:${e.tid}`;
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  }
  const [key] = [...counts.entries()].sort((a, b) => b[1] - a[1])[0] ?? [];
  return key;
}

function intervals(events, key, names) {
  const list = events
    .filter((e) => e.ph === 'X' && `${e.pid}:${e.tid}` === key && names.has(e.name))
    .map((e) => [e.ts / 1000, (e.ts + (e.dur ?? 0)) / 1000])
    .sort((a, b) => a[0] - b[0]);
  const merged = [];
  for (const [s, t] of list) {
    const last = merged[merged.length - 1];
    if (last && s <= last[1]) last[1] = Math.max(last[1], t);
    else merged.push([s, t]);
  }
  return merged;
}

// The CPU time the thread spent in events of these kinds that start in each
// window (events nested in one already counted are skipped): unlike the wall
// time, it hardly grows when other programs share the machine.
function threadTimes(events, key, names, windows) {
  const list = events
    .filter((e) => e.ph === 'X' && `${e.pid}:${e.tid}` === key && names.has(e.name))
    .sort((a, b) => a.ts - b.ts);
  const top = [];
  let end = -Infinity;
  for (const e of list) {
    if (e.ts < end) continue;
    top.push(e);
    end = e.ts + (e.dur ?? 0);
  }
  return windows.map(([from, to]) =>
    top.filter((e) => e.ts / 1000 >= from && e.ts / 1000 < to).reduce((sum, e) => sum + (e.tdur ?? e.dur ?? 0) / 1000, 0),
  );
}

function within(merged, from, to) {
  let sum = 0;
  for (const [s, t] of merged) sum += Math.max(0, Math.min(t, to) - Math.max(s, from));
  return sum;
}

async function trace(page, action) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (data) => events.push(...data.value));
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', {
    categories: 'toplevel,devtools.timeline,disabled-by-default-devtools.timeline,v8.execute',
    transferMode: 'ReportEvents',
  });
  await action();
  await cdp.send('Tracing.end');
  await done;
  await cdp.detach();
  return events;
}

function printHottest(profile) {
  const self = new Map();
  const total = profile.samples.length;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const counts = new Map();
  for (const id of profile.samples) counts.set(id, (counts.get(id) ?? 0) + 1);
  for (const [id, count] of counts) {
    const f = byId.get(id).callFrame;
    const name = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
    self.set(name, (self.get(name) ?? 0) + count);
  }
  const rows = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 40);
  for (const [name, count] of rows) console.log(`${((count / total) * 100).toFixed(1).padStart(5)}%  ${name}`);
  // The same with the time of everything each function called (each
  // function counted once per sample).
  const parent = new Map();
  for (const n of profile.nodes) for (const child of n.children ?? []) parent.set(child, n.id);
  const inclusive = new Map();
  for (const [id, count] of counts) {
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const f = byId.get(at).callFrame;
      if (!f.url) continue;
      const name = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
      if (seen.has(name)) continue;
      seen.add(name);
      inclusive.set(name, (inclusive.get(name) ?? 0) + count);
    }
  }
  console.log('with callees:');
  for (const [name, count] of [...inclusive.entries()].sort((a, b) => b[1] - a[1]).slice(0, 50)) {
    console.log(`${((count / total) * 100).toFixed(1).padStart(5)}%  ${name}`);
  }
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const fmt = (n, d = 2) => n.toFixed(d);

async function main() {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-bench-dist-'));
  process.env.ZV_TEST_HOOKS = '1';
  process.env.ZV_OUT_DIR = outDir;
  process.env.NODE_ENV = 'production';
  await vite.build({
    root: frontendDir,
    mode: 'production',
    logLevel: 'warn',
    // With ZV_BENCH_PROFILE=1: readable names, and the hottest functions of the play printed.
    build: PROFILE ? { minify: false } : {},
  });
  if (RECORDING) {
    const text = RECORDING.endsWith('.zst')
      ? execFileSync('zstd', ['-dc', RECORDING], { maxBuffer: 1 << 30 })
      : fs.readFileSync(RECORDING);
    fs.writeFileSync(path.join(outDir, 'bench-day.jsonl'), text);
  }
  const port = await freePort();
  const server = await vite.preview({
    root: frontendDir,
    logLevel: 'warn',
    preview: { host: '127.0.0.1', port, strictPort: true, open: false },
  });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-bench-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 880 },
    // Recordings are of the Tokyo market; the replay reads local times of day.
    timezoneId: 'Asia/Tokyo',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
  });
  await context.route('**/*', (route) =>
    new URL(route.request().url()).hostname === '127.0.0.1' ? route.fallback() : route.abort('blockedbyclient'),
  );
  try {
    const page = await context.newPage();
    await page.addInitScript(benchHost);
    await page.goto(`http://127.0.0.1:${port}`);
    await page.waitForFunction(() => !!window.__zvTest);
    await page.locator('.nav-item.active').waitFor();
    const cdp = await context.newCDPSession(page);
    const heapUsed = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Runtime.getHeapUsage')).usedSize;
    };

    // Model building against the JSON.parse floor: four opens of the day,
    // each after a bare parse of the same lines, the best of each kept (the
    // page shares the machine with whatever else runs). After each open, the
    // JS heap once garbage is collected: an open must release the day before.
    const heapBefore = await heapUsed();
    const heapAfterOpen = [];
    const domAfterOpen = [];
    let day;
    let floorMs = Infinity;
    let keepFloorMs = Infinity;
    let loaded = null;
    for (let run = 0; run < OPENS; run++) {
      if (run > 0) {
        await page.locator('.nav-item', { hasText: 'データ収集' }).click();
        await page.evaluate(() => {
          window.__bench.completed = null;
        });
      }
      day = await page.evaluate(
        ([frames, url]) => window.__bench.prepare(frames, url),
        [FRAMES, RECORDING ? '/bench-day.jsonl' : null],
      );
      // Each loop, like each open, starts from a heap just collected: a loop
      // run straight after another inherits the young generation that one
      // grew, and takes far fewer collections for the same values kept.
      await heapUsed();
      floorMs = Math.min(floorMs, await page.evaluate(() => window.__bench.parseFloor()));
      await heapUsed();
      keepFloorMs = Math.min(keepFloorMs, await page.evaluate(() => window.__bench.keepFloor()));
      await heapUsed();
      // With ZV_BENCH_PROFILE=1 the last open is profiled too.
      const profileLoad = PROFILE && run === OPENS - 1;
      if (profileLoad) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
        await cdp.send('Profiler.start');
      }
      await page.evaluate(() => window.__zvTest.openRecording('7203/7203_20250131.jsonl.zst'));
      const result = await page.evaluate(async () => {
        while (!window.__bench.completed) await new Promise((resolve) => setTimeout(resolve, 5));
        const done = await window.__bench.completed;
        await new Promise((resolve) => {
          const wait = () =>
            document.querySelector('[data-testid="replay"]') ? requestAnimationFrame(() => resolve()) : setTimeout(wait, 5);
          wait();
        });
        return { ...done, shownMs: performance.now() - done.firstEmit };
      });
      if (profileLoad) {
        const { profile } = await cdp.send('Profiler.stop');
        console.log(`the last open (${result.handlerMs.toFixed(1)} ms in the handlers):`);
        printHottest(profile);
      }
      if (!loaded || result.handlerMs < loaded.handlerMs) loaded = result;
      await page.waitForTimeout(300);
      heapAfterOpen.push(await heapUsed());
      domAfterOpen.push(await cdp.send('Memory.getDOMCounters'));
    }
    await page.waitForTimeout(500);
    const heapAfter = await heapUsed();
    const heapGrowth = heapAfter - heapBefore;

    // Playing at 60x from 09:00 (a click on the time line there) with all
    // four views on screen.
    const rail = await page.getByRole('slider', { name: '再生位置' }).locator('..').boundingBox();
    await page.mouse.click(rail.x + rail.width / 7.5, rail.y + rail.height / 2);
    await page.getByRole('button', { name: '60x' }).click();
    await page.waitForTimeout(300);
    if (PROFILE) {
      await page.evaluate(() => {
        window.__insertedRules = 0;
        const insert = CSSStyleSheet.prototype.insertRule;
        CSSStyleSheet.prototype.insertRule = function (...args) {
          window.__insertedRules++;
          return insert.apply(this, args);
        };
      });
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
      await page.keyboard.press('Space');
      await page.waitForTimeout(PLAY_SECONDS * 1000);
      await page.keyboard.press('Space');
      const { profile } = await cdp.send('Profiler.stop');
      printHottest(profile);
      await page.keyboard.press('Home');
    }
    const playEvents = await trace(page, async () => {
      await page.keyboard.press('Space');
      await page.waitForTimeout(PLAY_SECONDS * 1000);
      await page.keyboard.press('Space');
    });
    const key = mainThreadOf(playEvents);
    const installs = playEvents.filter(
      (e) => e.name === 'TimerInstall' && e.args?.data?.timeout === 100 && e.args?.data?.singleShot === false,
    );
    const timerId = installs[installs.length - 1]?.args.data.timerId;
    const fires = playEvents
      .filter((e) => e.name === 'TimerFire' && e.args?.data?.timerId === timerId && `${e.pid}:${e.tid}` === key)
      .map((e) => e.ts / 1000)
      .sort((a, b) => a - b);
    const script = intervals(playEvents, key, SCRIPT_EVENTS);
    const busy = intervals(playEvents, key, TASK_EVENTS);
    const frames = intervals(playEvents, key, new Set(['FireAnimationFrame']));
    // Style and layout that script forced (the chart measuring its labels
    // after the page changed): rendering work done early, not script.
    const forced = intervals(
      playEvents.filter((e) => within(script, e.ts / 1000, (e.ts + (e.dur ?? 0)) / 1000) > 0),
      key,
      new Set(['UpdateLayoutTree', 'Layout']),
    );
    const tickScript = [];
    const tickPure = [];
    const tickFrames = [];
    const tickBusy = [];
    for (let i = 0; i + 1 < fires.length; i++) {
      const s = within(script, fires[i], fires[i + 1]);
      tickScript.push(s);
      tickPure.push(s - within(forced, fires[i], fires[i + 1]));
      tickFrames.push(within(frames, fires[i], fires[i + 1]));
      tickBusy.push(within(busy, fires[i], fires[i + 1]));
    }
    // Where each tick's main-thread time goes: every trace event of the main
    // thread by kind, merged per kind, split between the clock ticks.
    const tickBreakdown = {};
    for (const [label, names] of BREAKDOWN) {
      const merged = intervals(playEvents, key, names);
      const perTick = [];
      for (let i = 0; i + 1 < fires.length; i++) perTick.push(within(merged, fires[i], fires[i + 1]));
      tickBreakdown[label] = percentile(perTick, 50);
    }
    const tickWindows = [];
    for (let i = 0; i + 1 < fires.length; i++) tickWindows.push([fires[i], fires[i + 1]]);
    const cpuBusy = threadTimes(playEvents, key, TASK_EVENTS, tickWindows);
    const cpuScript = threadTimes(playEvents, key, SCRIPT_EVENTS, tickWindows);
    const drawnFrames = playEvents
      .filter((e) => e.name === 'Commit' && `${e.pid}:${e.tid}` === key)
      .map((e) => e.ts / 1000);
    const framesPerTick = [];
    for (let i = 0; i + 1 < fires.length; i++) {
      framesPerTick.push(drawnFrames.filter((t) => t >= fires[i] && t < fires[i + 1]).length);
    }
    if (PROFILE) {
      const byName = new Map();
      for (const e of playEvents) {
        if (e.ph !== 'X' || `${e.pid}:${e.tid}` !== key) continue;
        byName.set(e.name, (byName.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
      }
      const recalcs = playEvents.filter((e) => e.name === 'UpdateLayoutTree' && `${e.pid}:${e.tid}` === key);
      const counts = recalcs.map((e) => e.args?.elementCount ?? e.args?.data?.elementCount ?? -1);
      console.log(`style recalcs: ${recalcs.length}, element counts median ${percentile(counts, 50)} p90 ${percentile(counts, 90)}`);
      const inserted = await page.evaluate(() => window.__insertedRules ?? -1);
      console.log(`style rules inserted while playing: ${inserted}`);
      const calls = intervals(playEvents, key, new Set(['FunctionCall', 'FireAnimationFrame', 'TimerFire', 'EventDispatch', 'RunMicrotasks']));
      for (const name of ['UpdateLayoutTree', 'Layout']) {
        const inside = playEvents
          .filter((e) => e.name === name && `${e.pid}:${e.tid}` === key && e.ph === 'X')
          .reduce((sum, e) => sum + within(calls, e.ts / 1000, (e.ts + e.dur) / 1000), 0);
        console.log(`${name} forced from script: ${inside.toFixed(0)} ms`);
      }
      for (const [name, ms] of [...byName.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25)) {
        console.log(`${ms.toFixed(0).padStart(8)} ms  ${name}`);
      }
    }
    if (fires.length < 2) console.error(`no clock ticks found: timer ${timerId}, ${installs.length} interval installs, ${playEvents.length} trace events`);
    const clockAfterPlay = await page.getByTestId('replay-clock').textContent();
    if (SHOT) {
      // The replay face while it plays, after the trace.
      await page.keyboard.press('Space');
      await page.waitForTimeout(1500);
      await page.screenshot({ path: SHOT });
      await page.keyboard.press('Space');
    }
    // A seek back across the day: jump to the end, then ten seconds back,
    // which rebuilds the tick flow and the chart from the first frame.
    await page.keyboard.press('End');
    await page.waitForTimeout(1000);
    const seekEvents = await trace(page, async () => {
      await page.keyboard.press('ArrowLeft');
      await page.waitForTimeout(1500);
    });
    const seekKey = mainThreadOf(seekEvents) ?? key;
    const keydown = seekEvents.find((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'keydown');
    const from = keydown.ts / 1000;
    const seekScript = within(intervals(seekEvents, seekKey, SCRIPT_EVENTS), from, from + 1500);
    const seekBusy = within(intervals(seekEvents, seekKey, TASK_EVENTS), from, from + 1500);
    // The seek's own work ends with the first animation frame after the
    // rebuilt chart was handed its data: the frame that draws the result.
    const seekFrames = seekEvents
      .filter((e) => e.name === 'FireAnimationFrame' && `${e.pid}:${e.tid}` === seekKey && e.ts / 1000 > from)
      .map((e) => (e.ts + (e.dur ?? 0)) / 1000)
      .sort((a, b) => a - b);
    const seekShown = seekFrames.length > 0 ? seekFrames[0] - from : NaN;

    const report = [
      `day: ${RECORDING ?? `${FRAMES} "f" lines from the front end's generator`}: ${day.lines} lines, ${fmt(day.textBytes / 1e6, 1)} MB of text`,
      `model building (best of ${OPENS}): ${fmt(loaded.handlerMs, 1)} ms in the event handlers vs JSON.parse floor (best of ${OPENS}) ${fmt(floorMs, 1)} ms` +
        ` -> ratio ${fmt(loaded.handlerMs / floorMs)} (target <= 1.2; of it ${fmt(loaded.completeMs, 1)} ms publishing at completion, ${fmt(loaded.progressMs, 1)} ms taking progress); replay shown ${fmt(loaded.shownMs, 0)} ms after the first chunk;` +
        `\n  the same parse loop keeping every value (best of ${OPENS}) ${fmt(keepFloorMs, 1)} ms -> ${fmt(keepFloorMs / floorMs)}x the bare loop; the model ${fmt(loaded.handlerMs / keepFloorMs)}x that`,
      `playing at 60x for ${PLAY_SECONDS} s (${tickScript.length} ticks, clock then ${clockAfterPlay}):` +
        ` script per tick median ${fmt(percentile(tickScript, 50))} ms, p99 ${fmt(percentile(tickScript, 99))} ms` +
        ` (targets 6 and 16; ratios ${fmt(percentile(tickScript, 50) / 6)} and ${fmt(percentile(tickScript, 99) / 16)});` +
        `\n  without the style and layout it forced: median ${fmt(percentile(tickPure, 50))} ms, p99 ${fmt(percentile(tickPure, 99))} ms` +
        ` (ratios ${fmt(percentile(tickPure, 50) / 6)} and ${fmt(percentile(tickPure, 99) / 16)});` +
        ` of it in animation frames (the chart's drawing) median ${fmt(percentile(tickFrames, 50))} ms;` +
        `\n  main thread busy per tick (script, style, layout, paint) median ${fmt(percentile(tickBusy, 50))} ms, p99 ${fmt(percentile(tickBusy, 99))} ms` +
        ` (target 33 at the median; ratio ${fmt(percentile(tickBusy, 50) / 33)})` +
        `\n  median per tick by kind: ${Object.entries(tickBreakdown).map(([k, v]) => `${k} ${fmt(v)} ms`).join(', ')};` +
        ` frames drawn per tick median ${percentile(framesPerTick, 50)};` +
        `\n  the main thread's CPU time per tick (what the wall times above become on an idle machine): busy median ${fmt(percentile(cpuBusy, 50))} ms,` +
        ` p99 ${fmt(percentile(cpuBusy, 99))} ms; script median ${fmt(percentile(cpuScript, 50))} ms, p99 ${fmt(percentile(cpuScript, 99))} ms`,
      `seek back across the day: script ${fmt(seekScript, 1)} ms (target 150; ratio ${fmt(seekScript / 150)});` +
        ` key to the chart drawn ${fmt(seekShown, 1)} ms; main thread busy for 1.5 s after the key` +
        ` (the ladder's flashes included) ${fmt(seekBusy, 1)} ms`,
      `JS heap after loading: ${fmt(heapGrowth / 1e6, 1)} MB more than before -> ${fmt(heapGrowth / day.textBytes)}x the text` +
        ` (target < 3x); whole heap ${fmt(heapAfter / 1e6, 1)} MB`,
      `JS heap across ${OPENS} opens of the day (garbage collected): ${heapAfterOpen.map((b) => fmt(b / 1e6, 1)).join(', ')} MB` +
        ` -> after the last ${fmt(heapAfterOpen[OPENS - 1] / heapAfterOpen[0])}x after the first (target <= 1.15);` +
        ` DOM nodes ${domAfterOpen.map((d) => d.nodes).join(', ')}, event listeners ${domAfterOpen.map((d) => d.jsEventListeners).join(', ')}`,
    ];
    console.log(report.join('\n'));
  } finally {
    await context.close();
    await server.close();
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(outDir, { recursive: true, force: true });
  }
}

await main();
