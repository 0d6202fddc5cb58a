// The process that runs the page ends (killed here; a crash ends it the same
// way). The window loads the page again in a new one, on the view the user
// had, and the page comes back to what the native side holds: a recording in
// progress shows again, connected, with its REC line and 録画停止, and a
// connect made then leaves the service's codes alone. Nothing reaches the
// recorder service meanwhile. Past three reloads within a minute the window
// says that its page stopped and loads it again when the user asks; it still
// closes, and closing still asks the service to unregister all codes and to
// stop. A reply owed to the dead page, when its command ends later, holds
// nothing up.
import { connectAndRestore, openCollectionPage } from './collection_setup.mjs';
import { check, journey, same, sleep, waitUntil, webProcesses } from './harness.mjs';
import * as L from './layout.mjs';

// The data collection page, connected and recording: the green bar, the REC
// line and the rose 録画停止.
const recordingPage = (f) => L.shellShows(f, 'collection') && L.connectedBar(f) && L.recLine(f) && L.recordingShown(f);

// Kills the web processes of `app`; the processes that were killed.
function kill(j, app, label) {
  const before = webProcesses(app.child.proc.pid);
  check(before.length > 0, 'the program has a web process');
  j.step(`${label}: kill the web process ${before.join(', ')}`);
  for (const pid of before) process.kill(pid, 'SIGKILL');
  return before;
}

// Waits for the page loaded again in a new process until `back` holds for
// it. Until the new page runs, the window may still show the dead page's last
// picture, so the wait begins once the new page has asked for updates, as a
// page with the terms accepted does as it starts (a modal dialog shows while
// it does; a click waits until it is over).
async function pageBack(j, app, site, label, what, back, killed, since) {
  const checks = site.requests.length;
  await waitUntil('the update check of the new page', () => {
    const asked = site.requests.slice(checks);
    return asked.includes('/update.json') && asked.includes('/min_version.json');
  });
  const after = webProcesses(app.child.proc.pid);
  check(after.length > 0 && after.every((pid) => !killed.includes(pid)), `a new web process: ${after.join(', ')}`);
  await sleep(600);
  await app.until(what, back);
  j.step(`${what}, ${((Date.now() - since) / 1000).toFixed(2)} s later`);
  app.shot(label);
}

async function killThePage(j, app, site, label, what, back) {
  const killedAt = Date.now();
  const killed = kill(j, app, label);
  await pageBack(j, app, site, `reloaded-${label}`, what, back, killed, killedAt);
  return killedAt;
}

// The window's notice that its page stopped, and no page loaded behind it.
async function noticeStays(j, app, label) {
  await app.until('the notice that the page stopped', L.noticeShows);
  app.shot(`notice-${label}`);
  await sleep(2000);
  check(L.noticeShows(app.grab()), 'the notice stays until the user asks');
  same(webProcesses(app.child.proc.pid), [], 'web processes while the notice shows');
}

journey('web_process', async (j) => {
  const { recorder, dataDir, app } = await openCollectionPage(j, ['7203', '1301']);
  const site = j.sites[0];

  j.step('connect and start recording');
  await connectAndRestore(app, recorder);
  await app.until('the restore message to clear', (f) => L.connectedBar(f) && L.messageKind(f) === 'none');
  app.click(L.collection.record.x, L.collection.record.y);
  await waitUntil('the start request', () => recorder.requests().length >= 4);
  await app.until('the recording page', recordingPage);
  const recording = ['/connect', '/symbols/unregister-all', '/symbols/register', '/recording/start'];
  same(recorder.paths(), recording, 'requests to start recording');

  const first = await killThePage(j, app, site, 'recording', 'the recording page again', recordingPage);
  same(recorder.paths(), recording, 'requests while the page was replaced');

  j.step('the page comes back on the view the user had');
  app.click(L.nav.saved.x, L.nav.saved.y);
  await app.until('the saved data page', (f) => L.shellShows(f, 'saved'));
  await killThePage(j, app, site, 'saved', 'the saved data page again', (f) => L.shellShows(f, 'saved'));
  app.click(L.nav.collection.x, L.nav.collection.y);
  await app.until('the recording page after a click', recordingPage);

  await killThePage(j, app, site, 'third', 'the recording page a third time', recordingPage);
  same(recorder.paths(), recording, 'requests after three reloads');

  j.step('a fourth end within a minute: the window says that its page stopped');
  kill(j, app, 'fourth');
  check(Date.now() - first < 60000, 'the four kills fell within a minute');
  await noticeStays(j, app, 'fourth');
  j.step('its button loads the page again, which comes back recording');
  const pressed = Date.now();
  app.click(L.notice.reload.x, L.notice.reload.y);
  await pageBack(j, app, site, 'reloaded-by-the-user', 'the recording page after the button', recordingPage, [], pressed);
  same(recorder.paths(), recording, 'requests after the reload by the user');

  j.step('disconnect and connect while recording: the service keeps its codes');
  app.click(L.collection.disconnect.x, L.collection.disconnect.y);
  await app.until('the disconnected page', (f) => L.connectEnabled(f) && L.messageKind(f) === 'none');
  app.click(L.collection.connect.x, L.collection.connect.y);
  await waitUntil('the connect request', () => recorder.requests().length >= 5);
  await app.until('the recording page after the connect', (f) => recordingPage(f) && L.messageKind(f) === 'none');
  app.shot('reconnected-recording');
  j.step('stop');
  app.click(L.collection.record.x, L.collection.record.y);
  await waitUntil('the stop request', () => recorder.requests().length >= 6);
  await app.until('the stopped page', (f) => L.connectedBar(f) && L.recordButtonBlue(f) && !L.recLine(f));
  same(
    recorder.requests(),
    [
      { path: '/connect', body: { dataDir } },
      { path: '/symbols/unregister-all', body: null },
      { path: '/symbols/register', body: { symbols: ['1301', '7203'] } },
      { path: '/recording/start', body: null },
      { path: '/connect', body: { dataDir } },
      { path: '/recording/stop', body: null },
    ],
    'requests to the recorder service',
  );

  j.step('the page ends again while the limit is spent: the notice again, and the window closes');
  // The user's own reload is not limited, and only three reloads a minute
  // come by themselves: within the minute of the first kill this end shows
  // the notice at once.
  const fifth = Date.now() - first;
  check(fifth < 60000, `still within the minute of the first kill (${fifth} ms after it)`);
  j.step(`${(fifth / 1000).toFixed(1)} s after the first kill`);
  kill(j, app, 'fifth');
  await noticeStays(j, app, 'fifth');
  app.close();
  same((await app.waitForExit()).code, 0, 'exit status');
  same(recorder.paths().slice(6), ['/symbols/unregister-all', '/recording/stop'], 'requests of the exit hook');

  j.step('a connect that the recorder service answers only after the page died');
  const silent = await j.startRecorder(['--hang-path', '/connect']);
  const other = j.profile('pending');
  other.writeSettings({ eulaAcceptedVersion: 1, recorderPort: silent.port, dataDir, registeredSymbols: [] });
  const pending = await j.startApp(other);
  await pending.until('the data collection page', (f) => L.shellShows(f, 'collection') && L.connectEnabled(f));
  pending.click(L.collection.connect.x, L.collection.connect.y);
  await waitUntil('the connect request', () => silent.paths().includes('/connect'));
  // Nothing is held: the page comes back as at a first start.
  await killThePage(j, pending, site, 'pending-connect', 'the page not connected', (f) =>
    L.shellShows(f, 'collection') && L.connectEnabled(f));
  // The service goes away: the connect ends with its error, answered to the dead page.
  await silent.child.stop();
  await sleep(500);
  pending.click(L.nav.saved.x, L.nav.saved.y);
  await pending.until('the saved data page after a click', (f) => L.shellShows(f, 'saved'));
  pending.close();
  same((await pending.waitForExit()).code, 0, 'exit status');
});
