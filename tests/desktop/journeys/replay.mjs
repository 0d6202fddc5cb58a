// Opening a generated full trading day: the loading face with its
// percentage, the replay at the first recorded second, playing at 60x,
// keyboard steps, and a click on the minute chart that seeks the replay.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { check, journey, same, sleep, tools, waitUntil } from './harness.mjs';
import * as L from './layout.mjs';

const { clock, counter, transport } = L.replay;
// The replay face with its ladder and time line drawn.
const face = (f) => L.replayFaceShows(f) && L.ladderDrawn(f) && L.thumbX(f) !== null;

journey('replay', async (j) => {
  const telemetry = await j.startTelemetry();
  await j.startSite();
  const dataDir = path.join(j.root, 'recordings');
  // Three snapshots a second: about 67,000 "f" lines, 08:00 to 15:31.
  execFileSync(tools.makeRecording, ['--out', dataDir, '--code', '7203', '--date', '20250131', '--rate', '3']);
  const profile = j.profile('user');
  profile.writeSettings({ eulaAcceptedVersion: 1, dataDir });
  const app = await j.startApp(profile);
  await app.until('the shell', (f) => L.shellShows(f, 'collection'));
  app.click(L.nav.saved.x, L.nav.saved.y);
  let list = await app.until('the listed recording', (f) => L.shellShows(f, 'saved') && L.savedLines(f).length === 1);

  // Under Xvfb the web engine draws with Mesa's software GL, which compiles
  // a shader for each new kind of drawing: on the first open that can take
  // longer than the whole load, so the loading face may never reach the
  // screen. The loading face is checked on the second open.
  j.step('open it once and go back');
  app.click(600, L.savedLines(list)[0].y);
  await app.until('the replay face', face, { timeout: 60000 });
  app.click(L.replay.back.x, L.replay.back.y);
  list = await app.until('the listed recording again', (f) => L.shellShows(f, 'saved') && L.savedLines(f).length === 1);

  j.step('open it again: the loading face shows its progress, then the replay');
  app.click(600, L.savedLines(list)[0].y);
  let sawRing = false;
  let sawPercent = false;
  await app.until(
    'the replay face',
    (f) => {
      if (L.loadingRing(f)) sawRing = true;
      if (!sawPercent && L.loadingPercentShows(f)) {
        sawPercent = true;
        j.keep(f, 'loading-progress');
      }
      return face(f);
    },
    { timeout: 60000, every: 0 },
  );
  const opened = await app.steady('the replay face, drawn', face, transport);
  j.keep(opened, 'opened');
  check(sawRing, 'no loading indicator was seen');
  check(sawPercent, 'the loading indicator never showed a percentage');
  // The replay opens at the first recorded second, 08:00 on the time line.
  check(Math.abs(L.thumbX(opened) - L.timelineX(8, 0)) <= 2, `the time line opens at x ${L.thumbX(opened)}`);
  await waitUntil('"playback" at the telemetry endpoint', () => telemetry.named('playback').length === 1);

  j.step('play at 60x');
  app.click(L.replay.speed60.x, L.replay.speed60.y);
  app.key('space');
  const started = await app.until('playing', (f) => face(f) && L.playing(f));
  const startedAt = Date.now();
  const x0 = L.thumbX(started);
  await sleep(5000);
  app.key('space');
  const paused = await app.steady('paused', (f) => face(f) && !L.playing(f), transport);
  const wall = (Date.now() - startedAt) / 1000;
  j.keep(paused, 'played-at-60x');
  // At 60x a wall second is a market minute: the thumb moves 944 px per 450 min.
  const moved = L.thumbX(paused) - x0;
  const expected = (944 / 450) * wall;
  check(moved > expected * 0.5 && moved < expected * 1.5,
    `the time line moved ${moved.toFixed(1)} px in ${wall.toFixed(1)} s at 60x (about ${expected.toFixed(1)} expected)`);
  await sleep(400);
  const stillPaused = await app.steady('the paused clock', face, transport);
  check(L.sameRegion(stillPaused, paused, clock), 'the clock runs on after the pause');

  j.step('keyboard steps: one frame on and back, ten seconds on and back');
  app.key('period');
  const next = await app.steady('the next frame', (f) => face(f) && !L.sameRegion(f, paused, counter), transport);
  app.key('comma');
  await app.until('the frame before', (f) => L.sameRegion(f, paused, counter) && L.sameRegion(f, paused, clock));
  app.key('Right');
  const later = await app.steady('ten seconds later', (f) => face(f) && !L.sameRegion(f, paused, clock), transport);
  check(!L.sameRegion(later, next, clock), 'ten seconds on shows the clock of the next frame');
  app.key('Left');
  await app.until('ten seconds back', (f) => L.sameRegion(f, paused, clock));

  j.step('End: the last frame, at the end of the time line');
  app.key('End');
  const end = await app.steady('the last frame', (f) => face(f) && L.thumbX(f) >= L.timelineX(15, 25), transport);
  j.keep(end, 'end-of-day');

  j.step('a click on the minute chart seeks the replay to that minute');
  // The chart shows the day's last candles; its middle is some minutes back.
  const endX = L.thumbX(end);
  app.click(L.replay.chart.x, L.replay.chart.y);
  const sought = await app.steady('the seek', (f) => face(f) && L.thumbX(f) < endX - 2, transport);
  j.keep(sought, 'chart-click');
  check(L.thumbX(sought) > L.timelineX(9, 0), `the chart click sought to x ${L.thumbX(sought)}`);
  check(!L.sameRegion(sought, end, counter), 'the frame counter did not move');

  j.step('Home: the first frame, of the second the replay opened at');
  app.key('Home');
  const first = await app.steady('the first frame', (f) => face(f) && Math.abs(L.thumbX(f) - L.timelineX(8, 0)) <= 2, transport);
  check(L.sameRegion(first, opened, clock), 'the clock at the first frame differs from the clock at the opening');

  j.step('"?" shows the keyboard help; back to the list');
  app.key('question');
  await app.until('the help dialog', (f) => !L.isActive(f, 'saved'));
  app.key('question');
  await app.until('the help dialog to close', (f) => L.isActive(f, 'saved') && L.replayFaceShows(f));
  app.click(L.replay.back.x, L.replay.back.y);
  await app.until('the saved data list', (f) => L.savedLines(f).length === 1 && !L.replayFaceShows(f));
  app.close();
  same((await app.waitForExit()).code, 0, 'exit status');
});
