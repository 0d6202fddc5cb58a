// Disconnecting while recording leaves the recording running at the service
// with its codes: the disconnect drops no registration, the next connect
// restores nothing and leaves no message, and the stop writes recordings that
// run past the reconnect.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { connectAndRestore, openCollectionPage } from './collection_setup.mjs';
import { check, journey, same, sleep, waitUntil } from './harness.mjs';
import * as L from './layout.mjs';

journey('collection_disconnect', async (j) => {
  const { recorder, dataDir, app } = await openCollectionPage(j, ['7203', '1301']);

  j.step('connect and start recording');
  await connectAndRestore(app, recorder);
  await app.until('the restore message to clear', (f) => L.connectedBar(f) && L.messageKind(f) === 'none');
  app.click(L.collection.record.x, L.collection.record.y);
  await waitUntil('the start request', () => recorder.requests().length >= 4);
  await app.until('the recording state', (f) => L.recordButtonRose(f));

  j.step('disconnect while recording: the service keeps its codes');
  app.click(L.collection.disconnect.x, L.collection.disconnect.y);
  await app.until('the disconnected page', (f) => L.connectEnabled(f) && L.messageKind(f) === 'none');
  app.shot('disconnected-while-recording');
  same(recorder.paths().slice(4), [], 'requests of the disconnect');

  j.step('connect again: nothing is restored and no message stays');
  const reconnectedAt = Date.now();
  app.click(L.collection.connect.x, L.collection.connect.y);
  await waitUntil('the connect request', () => recorder.requests().length >= 5);
  await app.until('the recording page without a message', (f) =>
    L.connectedBar(f) && L.recordingShown(f) && L.messageKind(f) === 'none');
  app.shot('reconnected-recording');
  // Past the service's next second, so the recording runs on after the reconnect.
  await sleep(1500);

  j.step('stop: the service writes what it recorded');
  app.click(L.collection.record.x, L.collection.record.y);
  await waitUntil('the stop request', () => recorder.requests().length >= 6);
  await app.until('the stopped state', (f) => L.recordButtonBlue(f) && L.gridRowCount(f) === 2);
  app.shot('stopped');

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
  for (const code of ['7203', '1301']) {
    const folder = path.join(dataDir, code);
    const files = fs.existsSync(folder) ? fs.readdirSync(folder).filter((f) => f.endsWith('.jsonl.zst')) : [];
    check(files.length === 1, `no recording of ${code} in the data folder`);
    const lines = execFileSync('zstd', ['-dc', path.join(folder, files[0])], { encoding: 'utf8' })
      .split('\n')
      .filter((line) => line.trim() !== '')
      .map((line) => JSON.parse(line));
    const last = Math.max(...lines.filter((l) => l.t === 'f').map((l) => l.ms));
    check(last > reconnectedAt, `the recording of ${code} ends before the reconnect`);
  }

  app.close();
  same((await app.waitForExit()).code, 0, 'exit status');
});
