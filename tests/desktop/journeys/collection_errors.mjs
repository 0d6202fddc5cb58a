// A recorder service that cannot be reached, and one whose login to its data
// source fails: the page names each in its message (the first as a hint, the
// second as an error), stays disconnected and restores nothing.
import path from 'node:path';
import { check, freePort, journey, middayZone, same, waitUntil } from './harness.mjs';
import * as L from './layout.mjs';

const messageArea = (frame) => frame.crop(267, 185, 980, 40);

journey('collection_errors', async (j) => {
  const telemetry = await j.startTelemetry();
  await j.startSite();
  const port = await freePort();
  const profile = j.profile('user');
  profile.writeSettings({
    eulaAcceptedVersion: 1,
    recorderPort: port,
    dataDir: path.join(j.root, 'recordings'),
    registeredSymbols: ['7203'],
  });
  const app = await j.startApp(profile, { tz: middayZone() });
  await app.until('the data collection page', (f) => L.shellShows(f, 'collection') && L.connectEnabled(f));

  j.step('connect while nothing listens on the recorder port');
  app.click(L.collection.connect.x, L.collection.connect.y);
  await waitUntil('"connect_failed" at the telemetry endpoint', () => telemetry.named('connect_failed').length === 1);
  const unreachable = await app.until(
    'the unreachable message',
    (f) => L.connectEnabled(f) && !L.connectedBar(f) && L.messageKind(f) === 'info',
  );
  app.shot('unreachable');
  same(telemetry.named('connect_failed')[0].payload, { error_kind: 'unreachable' }, 'the connect_failed payload');

  j.step('connect to a service whose login fails');
  const recorder = await j.startRecorder(['--fail-connect', 'auth-failed'], port);
  app.click(L.collection.connect.x, L.collection.connect.y);
  await waitUntil('the connect request', () => recorder.requests().length === 1);
  const authFailed = await app.until(
    'the authentication message',
    (f) => L.connectEnabled(f) && !L.connectedBar(f) && L.messageKind(f) === 'error',
  );
  app.shot('auth-failed');
  check(!messageArea(authFailed).equals(messageArea(unreachable)), 'the two failures show the same message');
  same(recorder.paths(), ['/connect'], 'requests after the failed connect');
  // Once per run: the first failure's kind stays the reported one.
  same(telemetry.named('connect_failed').length, 1, '"connect_failed" events');
  same(telemetry.named('connect').length, 0, '"connect" events');

  j.step('closing without a successful connect sends nothing');
  app.close();
  same((await app.waitForExit()).code, 0, 'exit status');
  same(recorder.paths(), ['/connect'], 'requests after the exit');
});
