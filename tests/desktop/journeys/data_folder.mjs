// The data folder, typed on the settings page and saved, is kept in the
// settings file and shown again in the field after a restart; the native side
// reads the same setting (the saved data page creates the folder). While
// another program holds the settings file's save lock, a save waits without
// holding up the window, fails as busy after its bound, and a close does not
// wait for it.
import fs from 'node:fs';
import path from 'node:path';
import { check, journey, same, waitUntil } from './harness.mjs';
import * as L from './layout.mjs';


async function openSettings(app) {
  await app.until('the shell', (f) => L.shellShows(f, 'collection'));
  app.click(L.nav.settings.x, L.nav.settings.y);
  // Loading is over once the save button shows disabled (nothing changed).
  return app.steady('the settings page', (f) => L.shellShows(f, 'settings') && L.saveDisabled(f), L.settings.folderText);
}

// Keys reach the page in their order, but a click is not queued behind
// them: one made while the page is still taking typed keys lands first, and
// the keys after it go to the button. So, like a user, the journey reads the
// field before it saves: the save button enabled and the text no longer
// changing.
function typed(app) {
  return app.steady('the typed folder in the field', L.saveEnabled, L.settings.folderText);
}

journey('data_folder', async (j) => {
  await j.startTelemetry();
  await j.startSite();
  const profile = j.profile('user');
  profile.writeSettings({ eulaAcceptedVersion: 1, registeredSymbols: ['7203'] });
  const folder = path.join(j.root, 'my recordings', 'day data');

  j.step('the settings page shows the default folder');
  let app = await j.startApp(profile);
  const before = await openSettings(app);
  app.shot('settings-default-folder');

  j.step('type a folder and save it');
  app.click(L.settings.folderField.x, L.settings.folderField.y);
  app.key('ctrl+a');
  app.type(folder);
  await typed(app);
  app.shot('settings-typed');
  app.click(L.settings.save.x, L.settings.save.y);
  await waitUntil('"dataDir" in the settings file', () => profile.settings()?.dataDir === folder);
  const saved = await app.steady(
    'the saved message',
    (f) => L.saveDisabled(f) && L.settingsMessage(f) === 'success',
    L.settings.folderText,
  );
  app.shot('settings-saved');
  check(!L.sameRegion(saved, before, L.settings.folderText), 'the field still shows the default folder after typing');
  same(profile.settings().registeredSymbols, ['7203'], 'other settings after saving');
  same(profile.settings().eulaAcceptedVersion, 1, 'the terms version after saving');

  j.step('the saved data page reads the same folder (the listing creates it)');
  check(!fs.existsSync(folder), 'the folder exists before anything listed it');
  app.click(L.nav.saved.x, L.nav.saved.y);
  await app.until('the saved data page', (f) => L.shellShows(f, 'saved'));
  await waitUntil('the data folder to be created by the listing', () => fs.existsSync(folder));
  app.shot('saved-data-empty');

  j.step('restart: the folder is kept');
  app.close();
  same((await app.waitForExit()).code, 0, 'exit status');
  same(profile.settings()?.dataDir, folder, '"dataDir" after the restart');
  app = await j.startApp(profile);
  const after = await openSettings(app);
  app.shot('settings-after-restart');
  check(L.sameRegion(after, saved, L.settings.folderText), 'the field does not show the folder as it was typed');

  j.step('another program holds the save lock: the window goes on while the save waits, which then fails as busy');
  const holder = await j.holdSettingsLock(profile);
  app.click(L.settings.folderField.x, L.settings.folderField.y);
  app.key('ctrl+a');
  app.type(path.join(j.root, 'elsewhere'));
  await typed(app);
  app.click(L.settings.save.x, L.settings.save.y);
  // A save that waited on the window's thread would leave the old picture
  // on screen and take no click until the lock was let go.
  app.click(L.nav.saved.x, L.nav.saved.y);
  await app.until('the saved data page while the save waits', (f) => L.shellShows(f, 'saved'));
  app.shot('saved-data-while-the-save-waits');
  check(holder.running, 'the program holding the lock ended');
  app.click(L.nav.settings.x, L.nav.settings.y);
  await app.until('the save-failure message', (f) => L.shellShows(f, 'settings') && L.settingsMessage(f) === 'error');
  app.shot('settings-save-busy');
  same(profile.settings()?.dataDir, folder, '"dataDir" after a save that found the file busy');

  j.step('a close while a save waits for the lock is not held up by it');
  await app.until('the save button to be enabled again', L.saveEnabled);
  app.click(L.settings.save.x, L.settings.save.y);
  app.close();
  same((await app.waitForExit()).code, 0, 'exit status with a save waiting');
  check(holder.running, 'the application ended only once the lock was let go');
  await holder.stop();
  same(profile.settings()?.dataDir, folder, '"dataDir" after the close');
});
