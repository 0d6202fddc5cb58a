// The ladder while a dense day plays at 60x, read off the screen as a user's
// eye reads it: the price column grabbed every few milliseconds, and every
// picture that reached the screen must show twenty prices, each below the
// one above. The figures are learnt from the day's first frame, paused; a
// step of one frame from there must make the quantities that changed glow,
// and the glows fade.
//
// Twice: with the web engine as the host sets it (under this display's
// software GL it composites nothing), and with compositing kept on, as on a
// machine with a GPU, where a glow drawn as a layer of its own tore the
// picture.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { check, journey, same, tools } from './harness.mjs';
import * as L from './layout.mjs';
import { glowAfterStep, learnLadderFigures, tornPictures } from './ladder_screen.mjs';

const face = (f) => L.replayFaceShows(f) && L.ladderDrawn(f) && L.thumbX(f) !== null;
const PLAY_SECONDS = 12;
const ENGINES = [
  { name: 'as the host sets the engine', env: {} },
  { name: 'with compositing kept on', env: { WEBKIT_DISABLE_COMPOSITING_MODE: '0' } },
];

journey('ladder', async (j) => {
  await j.startTelemetry();
  await j.startSite();
  const dataDir = path.join(j.root, 'recordings');
  // Five snapshots a second: about 112,000 "f" lines, 08:00 to 15:31.
  const made = execFileSync(tools.makeRecording, [
    '--out', dataDir, '--code', '7203', '--date', '20250131', '--rate', '5',
  ]).toString();
  const file = made.split('\n')[0];
  const profile = j.profile('user');
  profile.writeSettings({ eulaAcceptedVersion: 1, dataDir });

  const faults = [];
  for (const engine of ENGINES) {
    j.step(`${engine.name}: open the day and learn the figures from its first frame`);
    const app = await j.startApp(profile, { env: engine.env });
    await app.until('the shell', (f) => L.shellShows(f, 'collection'));
    app.click(L.nav.saved.x, L.nav.saved.y);
    const list = await app.until('the listed recording', (f) => L.shellShows(f, 'saved') && L.savedLines(f).length === 1);
    app.click(600, L.savedLines(list)[0].y);
    await app.until('the replay face', face, { timeout: 60000 });
    const reader = await learnLadderFigures(app, file);

    j.step(`${engine.name}: a quantity that rose or fell glows, and the glow fades`);
    const glow = await glowAfterStep(app);
    check(glow, `${engine.name}: no quantity cell glowed after five steps of one frame`);
    j.step(
      `${engine.name}: ${glow.cells.length} cells glowed at once (${glow.cells.map((c) => `${c.side} ${c.row} ${c.glow}`).join(', ')}), ` +
        `${glow.pictures} pictures in 0.6 s`,
    );
    check(glow.faded, `${engine.name}: the glow was still on screen 0.6 s after the step`);

    j.step(`${engine.name}: play at 60x and watch the price column for ${PLAY_SECONDS} s`);
    app.click(L.replay.speed60.x, L.replay.speed60.y);
    app.key('space');
    await app.until('playing', (f) => face(f) && L.playing(f));
    const [watched] = await app.watch([L.ladder.prices], PLAY_SECONDS);
    app.key('space');
    await app.until('paused', (f) => !L.playing(f));
    j.keep(app.grab(), `paused-${engine.env.WEBKIT_DISABLE_COMPOSITING_MODE ? 'composited' : 'as-set'}`);

    const { pictures } = watched;
    const torn = tornPictures(reader, pictures);
    const held = torn.map((t) => t.picture.held);
    j.step(
      `${engine.name}: ${pictures.length} distinct pictures of the price column in ${watched.grabs} grabs; ` +
        `${torn.length} torn` +
        (torn.length
          ? `, on screen ${(held.reduce((a, b) => a + b, 0) / held.length).toFixed(0)} ms on average, ` +
            `${Math.max(...held).toFixed(0)} ms at most`
          : ''),
    );
    for (const t of torn.slice(0, 3)) j.keep(t.picture, `torn-at-${t.picture.at.toFixed(0)}ms`);
    // The day moved on screen: a price column that stood still saw no play.
    check(pictures.length >= 10, `${engine.name}: only ${pictures.length} distinct pictures of the price column`);
    if (torn.length) {
      faults.push(
        `${engine.name}: ${torn.length} of ${pictures.length} pictures of the ladder were torn; the first: ` +
          `${torn[0].fault} (${JSON.stringify(torn[0].texts)})`,
      );
    }
    app.close();
    same((await app.waitForExit()).code, 0, 'exit status');
  }
  check(faults.length === 0, faults.join('\n'));
});
