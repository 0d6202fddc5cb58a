// Closing the window: without a connect nothing reaches the recorder service;
// after a connect the service is asked to unregister all codes and then to
// stop recording; a service that never answers holds the exit only up to the
// host's bound.
import path from 'node:path';
import { journey, middayZone, same, waitUntil } from './harness.mjs';
import * as L from './layout.mjs';

async function connect(app, recorder, expected) {
  await app.until('the data collection page', (f) => L.shellShows(f, 'collection') && L.connectEnabled(f));
  app.click(L.collection.connect.x, L.collection.connect.y);
  await waitUntil('the connect and the restore', () => recorder.requests().length >= expected.length);
  await app.until('the connected page', L.connectedBar);
  same(recorder.paths(), expected, 'requests after the connect');
}

journey('exit', async (j) => {
  await j.startTelemetry();
  await j.startSite();
  const settings = (recorder) => ({
    eulaAcceptedVersion: 1,
    recorderPort: recorder.port,
    dataDir: path.join(j.root, 'recordings'),
    registeredSymbols: [],
  });

  j.step('close without a connect: nothing is sent');
  let recorder = await j.startRecorder();
  let profile = j.profile('no-connect');
  profile.writeSettings(settings(recorder));
  let app = await j.startApp(profile, { tz: middayZone() });
  await app.until('the data collection page', (f) => L.shellShows(f, 'collection') && L.connectEnabled(f));
  app.close();
  same((await app.waitForExit()).code, 0, 'exit status');
  same(recorder.paths(), [], 'requests to the recorder service');
  await recorder.child.stop();

  j.step('close after a connect: unregister all, then stop');
  recorder = await j.startRecorder();
  profile = j.profile('connected');
  profile.writeSettings(settings(recorder));
  app = await j.startApp(profile, { tz: middayZone() });
  // An empty saved list: the restore only unregisters all.
  await connect(app, recorder, ['/connect', '/symbols/unregister-all']);
  app.shot('connected');
  let closedAt = app.close();
  let exit = await app.waitForExit();
  same(exit.code, 0, 'exit status');
  j.step(`exit with a service that answers took ${((exit.at - closedAt) / 1000).toFixed(2)} s after the close`);
  same(
    recorder.paths(),
    ['/connect', '/symbols/unregister-all', '/symbols/unregister-all', '/recording/stop'],
    'requests to the recorder service',
  );
  await recorder.child.stop();

  j.step('close after a connect while the service never answers the stop');
  recorder = await j.startRecorder(['--hang-path', '/recording/stop']);
  profile = j.profile('hanging');
  profile.writeSettings(settings(recorder));
  app = await j.startApp(profile, { tz: middayZone() });
  await connect(app, recorder, ['/connect', '/symbols/unregister-all']);
  closedAt = app.close();
  exit = await app.waitForExit(60000);
  same(exit.code, 0, 'exit status');
  same(
    recorder.paths(),
    ['/connect', '/symbols/unregister-all', '/symbols/unregister-all', '/recording/stop'],
    'requests to the recorder service',
  );
  j.step(`exit with an unanswered stop took ${((exit.at - closedAt) / 1000).toFixed(2)} s after the close`);
});
