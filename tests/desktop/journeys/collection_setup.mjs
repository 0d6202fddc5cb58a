// What the collection journeys share: a user who accepted the terms and saved
// a list of codes, the stand-in services, and the application on the data
// collection page at about noon (so the automatic stop at 15:31 never falls
// inside a journey).
import path from 'node:path';
import { middayZone, waitUntil } from './harness.mjs';
import * as L from './layout.mjs';

export async function openCollectionPage(j, registeredSymbols) {
  const telemetry = await j.startTelemetry();
  await j.startSite();
  const recorder = await j.startRecorder();
  const profile = j.profile('user');
  const dataDir = path.join(j.root, 'recordings');
  profile.writeSettings({ eulaAcceptedVersion: 1, recorderPort: recorder.port, dataDir, registeredSymbols });
  const app = await j.startApp(profile, { tz: middayZone() });
  await app.until('the data collection page', (f) => L.shellShows(f, 'collection') && L.connectEnabled(f));
  return { telemetry, recorder, profile, dataDir, app };
}

// Clicks connect and waits until the saved list is restored at the service
// (connect, unregister-all, register) and the page shows it connected.
export async function connectAndRestore(app, recorder) {
  app.click(L.collection.connect.x, L.collection.connect.y);
  await waitUntil('the restore', () => recorder.requests().length >= 3);
  return app.until('the connected page', (f) => L.connectedBar(f));
}
