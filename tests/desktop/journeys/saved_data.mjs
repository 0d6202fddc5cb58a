// The saved data page lists what the recorder service wrote, grouped by day,
// narrows the list by code and by day, and deletes a recording together with
// its timing companion only after the confirmation.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { check, journey, same, sleep, tools, waitUntil } from './harness.mjs';
import * as L from './layout.mjs';

const recordingsIn = (dataDir) =>
  fs.readdirSync(dataDir, { recursive: true }).filter((f) => f.endsWith('.zst')).map((f) => String(f)).sort();

journey('saved_data', async (j) => {
  await j.startTelemetry();
  await j.startSite();
  const dataDir = path.join(j.root, 'recordings');

  j.step('the recorder service records three codes; an older day is generated');
  const recorder = await j.startRecorder(['--frames', '20']);
  for (const [route, body] of [
    ['/connect', { dataDir }],
    ['/symbols/register', { symbols: ['7203', '1301', '6758'] }],
    ['/recording/start'],
    ['/recording/stop'],
  ]) {
    same(await recorder.post(route, body), 200, `status of ${route}`);
  }
  execFileSync(tools.makeRecording, [
    '--out', dataDir, '--code', '7203', '--date', '20190131', '--start', '09:00', '--end', '09:05', '--timing',
  ]);
  const written = recordingsIn(dataDir);
  same(written.length, 8, 'recordings and companions written');
  const [today] = written.find((f) => f.startsWith('1301/')).match(/\d{8}/);

  const profile = j.profile('user');
  profile.writeSettings({ eulaAcceptedVersion: 1, dataDir, recorderPort: recorder.port });
  const app = await j.startApp(profile);
  await app.until('the shell', (f) => L.shellShows(f, 'collection'));

  j.step('the list: four recordings in two days');
  app.click(L.nav.saved.x, L.nav.saved.y);
  await app.until('four listed recordings', (f) => L.shellShows(f, 'saved') && L.savedLines(f).length === 4);
  app.shot('saved-list');

  j.step('narrow by code, then clear the field');
  app.click(L.saved.codeFilter.x, L.saved.codeFilter.y);
  app.type('6758');
  app.key('Down', 'Return');
  await app.until('one recording of 6758', (f) => L.savedLines(f).length === 1);
  app.shot('filter-by-code');
  app.key('ctrl+a', 'BackSpace');
  await app.until('the whole list again', (f) => L.savedLines(f).length === 4);

  j.step('narrow by day');
  app.click(L.saved.dayFilter.x, L.saved.dayFilter.y);
  // (An older year than any run's own, so only that day matches.)
  app.type('2019');
  app.key('Down', 'Return');
  await app.until('one recording of 2019-01-31', (f) => L.savedLines(f).length === 1);
  app.shot('filter-by-day');
  app.key('ctrl+a', 'BackSpace');
  let frame = await app.until('the whole list again', (f) => L.savedLines(f).length === 4);
  // The pointer off the fields, so no field shows its hover state.
  app.click(700, 600);

  j.step('the confirmation can be dismissed');
  // Newest day first; inside a day by code: 1301 is the first line.
  const first = L.savedLines(frame)[0];
  app.click(L.saved.deleteX, first.y);
  await app.until('the deletion dialog', (f) => !L.isActive(f, 'saved'));
  app.shot('delete-dialog');
  app.key('Escape');
  await app.until('the dialog to close', (f) => L.shellShows(f, 'saved') && L.savedLines(f).length === 4);
  await sleep(300);
  same(recordingsIn(dataDir), written, 'files after dismissing the dialog');

  j.step('delete after the confirmation');
  app.click(L.saved.deleteX, first.y);
  await app.until('the deletion dialog', (f) => !L.isActive(f, 'saved'));
  app.key('Tab', 'Tab', 'Return'); // "キャンセル", then "削除"
  const gone = [`1301/1301_${today}.jsonl.zst`, `1301/1301_${today}.timing.zst`];
  await waitUntil('the recording and its companion to be deleted', () =>
    gone.every((f) => !fs.existsSync(path.join(dataDir, f))));
  await app.until('three listed recordings', (f) => L.shellShows(f, 'saved') && L.savedLines(f).length === 3);
  app.shot('after-delete');
  same(recordingsIn(dataDir), written.filter((f) => !gone.includes(f)), 'files after the deletion');
  same(recorder.paths().length, 4, 'requests to the recorder service (the page sends none)');

  app.close();
  same((await app.waitForExit()).code, 0, 'exit status');
});
