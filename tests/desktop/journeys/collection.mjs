// Connecting with a saved list restores it at the recorder service; adding
// and removing codes and recording send exactly the requests the service
// relies on, and the list is kept in the settings file.
import fs from 'node:fs';
import path from 'node:path';
import { connectAndRestore, openCollectionPage } from './collection_setup.mjs';
import { check, journey, same, waitUntil } from './harness.mjs';
import * as L from './layout.mjs';

journey('collection', async (j) => {
  const { telemetry, recorder, profile, dataDir, app } = await openCollectionPage(j, ['7203', '130A', '1301']);
  same(recorder.requests(), [], 'requests before the connect');

  j.step('connect: the saved list is restored, sorted, in one registration');
  await connectAndRestore(app, recorder);
  await app.until('the connected page with three codes', (f) => L.connectedBar(f) && L.gridRowCount(f) === 3);
  app.shot('connected-restored');
  // The restore's message goes after 3 s; the list moves up then.
  let frame = await app.until('the restore message to clear', (f) => L.messageKind(f) === 'none' && L.gridRowCount(f) === 3);

  j.step('add a code: the whole list is registered');
  let top = L.gridHeaderTop(frame);
  app.click(L.collection.gridColumn, top - 33);
  app.type('6758');
  app.key('Return');
  await waitUntil('the registration of the whole list', () => recorder.requests().length >= 4);
  await waitUntil('the list in the settings file', () =>
    JSON.stringify(profile.settings()?.registeredSymbols) === JSON.stringify(['7203', '130A', '1301', '6758']));
  frame = await app.until('four codes and the message', (f) => L.gridRowCount(f) === 4 && L.messageKind(f) === 'info');
  app.shot('code-added');

  j.step('remove a code: that code alone is unregistered');
  top = L.gridHeaderTop(frame);
  app.click(L.collection.deleteX, L.gridRowY(top, 1)); // 130A, the second row
  await waitUntil('the unregistration', () => recorder.requests().length >= 5);
  await waitUntil('the shorter list in the settings file', () =>
    JSON.stringify(profile.settings()?.registeredSymbols) === JSON.stringify(['7203', '1301', '6758']));
  await app.until('three codes', (f) => L.gridRowCount(f) === 3);
  app.shot('code-removed');

  j.step('start recording');
  app.click(L.collection.record.x, L.collection.record.y);
  await waitUntil('the start request', () => recorder.requests().length >= 6);
  // While recording, the rows' remove buttons are disabled (no longer rose).
  await app.until('the recording state', (f) => L.recordButtonRose(f) && L.gridRowCount(f) === 0);
  app.shot('recording');
  await waitUntil('"record" at the telemetry endpoint', () => telemetry.named('record').length === 1);

  j.step('stop recording: the service writes the recordings');
  app.click(L.collection.record.x, L.collection.record.y);
  await waitUntil('the stop request', () => recorder.requests().length >= 7);
  await app.until('the stopped state', (f) => L.recordButtonBlue(f) && L.gridRowCount(f) === 3);
  app.shot('stopped');

  same(
    recorder.requests(),
    [
      { path: '/connect', body: { dataDir } },
      { path: '/symbols/unregister-all', body: null },
      { path: '/symbols/register', body: { symbols: ['130A', '1301', '7203'] } },
      { path: '/symbols/register', body: { symbols: ['7203', '130A', '1301', '6758'] } },
      { path: '/symbols/unregister', body: { symbols: ['130A'] } },
      { path: '/recording/start', body: null },
      { path: '/recording/stop', body: null },
    ],
    'requests to the recorder service',
  );
  for (const code of ['7203', '1301', '6758']) {
    const files = fs.existsSync(path.join(dataDir, code)) ? fs.readdirSync(path.join(dataDir, code)) : [];
    check(files.some((f) => f.endsWith('.jsonl.zst')), `no recording of ${code} in the data folder`);
  }
  same(telemetry.named('record').map((e) => e.payload), [{ symbol_count: 3 }], 'the "record" payload');
  same(telemetry.named('connect').length, 1, '"connect" events');
  same(telemetry.named('connect_failed').length, 0, '"connect_failed" events');

  app.close();
  same((await app.waitForExit()).code, 0, 'exit status');
});
