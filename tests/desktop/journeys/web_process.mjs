// The process that runs the page ends (killed here; a crash ends it the same
// way): the window loads the page again in a new one and works, the terms
// still accepted. The native side keeps what it holds: nothing reaches the
// recorder service meanwhile, and closing the window afterwards still asks it
// to unregister all codes and to stop, then ends the program. A reply owed to
// the dead page, when its command ends later, holds nothing up.
import fs from 'node:fs';
import path from 'node:path';
import { check, journey, same, sleep, waitUntil } from './harness.mjs';
import * as L from './layout.mjs';

// The web processes that the program started: its children named
// WebKitWebProcess (the kernel keeps 15 characters of a name).
function webProcesses(parent) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const close = stat.lastIndexOf(')');
    const name = stat.slice(stat.indexOf('(') + 1, close);
    const ppid = Number(stat.slice(close + 2).split(' ')[1]);
    if (ppid === parent && name.startsWith('WebKitWebProces')) found.push(Number(entry));
  }
  return found;
}

// Kills the web processes of `app` and waits for the page loaded again in a
// new one: it starts on the data collection page, not connected, and checks
// for updates as a page with the terms accepted does (a modal dialog shows
// while it does; a click waits until it is over).
async function killThePage(j, app, site, label) {
  const before = webProcesses(app.child.proc.pid);
  check(before.length > 0, 'the program has a web process');
  const checks = site.requests.length;
  j.step(`${label}: kill the web process ${before.join(', ')}`);
  const killedAt = Date.now();
  for (const pid of before) process.kill(pid, 'SIGKILL');
  await app.until('the page loaded again', (f) => L.shellShows(f, 'collection') && L.connectEnabled(f));
  j.step(`the page is drawn again ${((Date.now() - killedAt) / 1000).toFixed(2)} s after the kill`);
  app.shot(`reloaded-${label}`);
  const after = webProcesses(app.child.proc.pid);
  check(after.length > 0 && after.every((pid) => !before.includes(pid)), `a new web process: ${after.join(', ')}`);
  await waitUntil('the update check of the new page', () => {
    const asked = site.requests.slice(checks);
    return asked.includes('/update.json') && asked.includes('/min_version.json');
  });
  await sleep(600);
}

// A click on the sidebar acts.
async function clickActs(app, label) {
  app.click(L.nav.saved.x, L.nav.saved.y);
  await app.until(`the saved data page after a click (${label})`, (f) => L.shellShows(f, 'saved'));
  app.shot(`saved-${label}`);
  check(app.child.running, 'the program still runs');
}

journey('web_process', async (j) => {
  await j.startTelemetry();
  const site = await j.startSite();
  const settings = (recorder) => ({
    eulaAcceptedVersion: 1,
    recorderPort: recorder.port,
    dataDir: path.join(j.root, 'recordings'),
    registeredSymbols: [],
  });
  const recorder = await j.startRecorder();
  const profile = j.profile('user');
  profile.writeSettings(settings(recorder));
  let app = await j.startApp(profile);

  j.step('connect to the recorder service and open the saved data page');
  await app.until('the data collection page', (f) => L.shellShows(f, 'collection') && L.connectEnabled(f));
  app.click(L.collection.connect.x, L.collection.connect.y);
  await app.until('the connected page', L.connectedBar);
  const connected = ['/connect', '/symbols/unregister-all'];
  same(recorder.paths(), connected, 'requests after the connect');
  app.click(L.nav.saved.x, L.nav.saved.y);
  await app.until('the saved data page', (f) => L.shellShows(f, 'saved'));

  for (const round of [1, 2]) {
    await killThePage(j, app, site, `round-${round}`);
    await clickActs(app, `round-${round}`);
    same(recorder.paths(), connected, 'requests to the recorder service while the page was replaced');
  }

  j.step('close the window');
  app.close();
  same((await app.waitForExit()).code, 0, 'exit status');
  same(
    recorder.paths(),
    [...connected, '/symbols/unregister-all', '/recording/stop'],
    'requests to the recorder service after the close',
  );

  j.step('a connect that the recorder service answers only after the page died');
  const silent = await j.startRecorder(['--hang-path', '/connect']);
  const other = j.profile('pending');
  other.writeSettings(settings(silent));
  app = await j.startApp(other);
  await app.until('the data collection page', (f) => L.shellShows(f, 'collection') && L.connectEnabled(f));
  app.click(L.collection.connect.x, L.collection.connect.y);
  await waitUntil('the connect request', () => silent.paths().includes('/connect'));
  await killThePage(j, app, site, 'pending-connect');
  // The service goes away: the connect ends with its error, answered to the dead page.
  await silent.child.stop();
  await sleep(500);
  await clickActs(app, 'pending-connect');
  app.close();
  same((await app.waitForExit()).code, 0, 'exit status');
});
