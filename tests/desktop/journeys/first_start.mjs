// First start: the terms dialog holds everything back until the user accepts;
// accepting stores the version, reports it once and opens the shell on the
// data collection page; the next start opens the shell directly; declining
// on a fresh profile ends the program with status 0 and writes nothing. An
// unreadable settings file, or a FIFO in its place, is set aside: the terms
// dialog comes back once, the acceptance is kept, and the settings page says
// what happened.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { check, journey, same, sleep, waitUntil } from './harness.mjs';
import * as L from './layout.mjs';

journey('first_start', async (j) => {
  const telemetry = await j.startTelemetry();
  const site = await j.startSite();
  const profile = j.profile('user');
  const eventNames = () => telemetry.events().map((e) => e.event);

  j.step('first start shows the terms dialog');
  let app = await j.startApp(profile);
  let frame = await app.until('the terms dialog', L.termsDialogShows);
  check(!L.acceptEnabled(frame), 'the accept button is enabled before the consent box is ticked');
  app.shot('terms-dialog');
  await waitUntil('"app_start" at the telemetry endpoint', () => telemetry.named('app_start').length === 1);

  j.step('Escape and a click beside the dialog leave it open');
  app.key('Escape');
  app.click(60, 450);
  await sleep(500);
  frame = app.grab();
  check(L.termsDialogShows(frame), 'the terms dialog closed without a choice');
  same(site.requests, [], 'requests to the update site before the terms are accepted');
  check(profile.settings() === null, 'the settings file was written before the terms were accepted');

  j.step('tick the box and accept');
  app.click(L.terms.consent.x, L.terms.consent.y);
  await app.until('the accept button to be enabled', (f) => L.acceptEnabled(f) && L.consentTicked(f));
  app.shot('terms-ticked');
  app.click(L.terms.accept.x, L.terms.accept.y);
  await waitUntil('"eulaAcceptedVersion": 1 in the settings file', () => profile.settings()?.eulaAcceptedVersion === 1);
  await waitUntil('"eula_accepted" at the telemetry endpoint', () => telemetry.named('eula_accepted').length === 1);
  // The update check starts only now; it finds no newer release and the
  // minimum version is met, so no dialog stays over the shell.
  await waitUntil('the update check', () => site.requests.includes('/update.json') && site.requests.includes('/min_version.json'));
  await app.until('the shell on the data collection page', (f) => L.shellShows(f, 'collection'));
  app.shot('shell-after-accept');
  same(telemetry.named('eula_accepted').map((e) => e.payload), [{ eula_version: 1 }], 'the eula_accepted payload');

  j.step('close; the program ends with status 0');
  app.close();
  let exit = await app.waitForExit();
  same(exit.code, 0, 'exit status after closing the window');
  same(eventNames(), ['app_start', 'eula_accepted'], 'telemetry events of the first run');

  j.step('second start opens the shell without the dialog');
  app = await j.startApp(profile);
  // Until the stored version is read the page is blank; a dialog would hold
  // the shell back for good.
  frame = await app.until('the shell', (f) => L.shellShows(f, 'collection') || L.termsDialogShows(f));
  check(!L.termsDialogShows(frame), 'the terms dialog shows again on the second start');
  app.shot('second-start-shell');
  await waitUntil('the second "app_start"', () => telemetry.named('app_start').length === 2);
  app.close();
  exit = await app.waitForExit();
  same(exit.code, 0, 'exit status of the second run');
  same(eventNames(), ['app_start', 'eula_accepted', 'app_start'], 'telemetry events after two runs');
  same(profile.settings()?.eulaAcceptedVersion, 1, 'the stored terms version');

  j.step('declining on a fresh profile ends the program with status 0');
  const fresh = j.profile('declines');
  const siteRequests = site.requests.length;
  app = await j.startApp(fresh);
  await app.until('the terms dialog on the fresh profile', L.termsDialogShows);
  app.click(L.terms.decline.x, L.terms.decline.y);
  exit = await app.waitForExit();
  same(exit.code, 0, 'exit status after declining');
  check(fresh.settings() === null, 'declining wrote a settings file');
  same(site.requests.length, siteRequests, 'update checks of the declined run');
  same(telemetry.named('eula_accepted').length, 1, 'eula_accepted events after declining');

  // Text that is not one JSON object, and a FIFO, which would hold whoever
  // opens it until another process opens its other end: either is set
  // aside as it was.
  const garbage = '{"eulaAcceptedVersion": 1, "dataDir": ';
  const spoilt = [
    {
      what: 'an unreadable settings file',
      label: 'unreadable',
      make: (file) => fs.writeFileSync(file, garbage),
      keptAside: (aside) => fs.readFileSync(aside, 'utf8') === garbage,
    },
    {
      what: "a FIFO in the settings file's place",
      label: 'fifo',
      make: (file) => execFileSync('mkfifo', [file]),
      keptAside: (aside) => fs.lstatSync(aside).isFIFO(),
    },
  ];
  for (const kind of spoilt) {
    j.step(`${kind.what} is set aside; accepting is kept and the settings page says so`);
    const user = j.profile(kind.label);
    fs.mkdirSync(path.dirname(user.settingsFile), { recursive: true });
    kind.make(user.settingsFile);
    app = await j.startApp(user);
    await app.until(`the terms dialog with ${kind.what}`, L.termsDialogShows);
    app.click(L.terms.consent.x, L.terms.consent.y);
    await app.until('the accept button to be enabled', (f) => L.acceptEnabled(f) && L.consentTicked(f));
    const asked = site.requests.length;
    app.click(L.terms.accept.x, L.terms.accept.y);
    await waitUntil('"eulaAcceptedVersion": 1 in a new settings file', () => user.settings()?.eulaAcceptedVersion === 1);
    const folder = path.dirname(user.settingsFile);
    const aside = fs.readdirSync(folder).filter((name) => name.startsWith('settings.json.unreadable-'));
    same(aside.length, 1, 'set-aside files');
    check(kind.keptAside(path.join(folder, aside[0])), `${kind.what} was not set aside as it was`);
    await app.until('the shell', (f) => L.shellShows(f, 'collection'));
    // The update check that accepting starts shows a dialog while it runs;
    // a click meanwhile would only dismiss it.
    const checked = (name) => site.requests.slice(asked).includes(name);
    await waitUntil('the update check after accepting', () => checked('/update.json') && checked('/min_version.json'));
    await sleep(600);
    app.click(L.nav.settings.x, L.nav.settings.y);
    await app.until('the read-failure message on the settings page', (f) => L.shellShows(f, 'settings') && L.settingsMessage(f) === 'error');
    app.shot(`settings-file-set-aside-${kind.label}`);
    app.close();
    same((await app.waitForExit()).code, 0, `exit status with ${kind.what}`);

    app = await j.startApp(user);
    frame = await app.until('the shell', (f) => L.shellShows(f, 'collection') || L.termsDialogShows(f));
    check(!L.termsDialogShows(frame), `the terms dialog shows again after ${kind.what} was set aside`);
    app.click(L.nav.settings.x, L.nav.settings.y);
    const page = await app.steady('the settings page', (f) => L.shellShows(f, 'settings') && L.saveDisabled(f), L.settings.folderText);
    same(L.settingsMessage(page), 'none', 'the settings page message on the next start');
    app.close();
    same((await app.waitForExit()).code, 0, 'exit status after the set-aside run');
  }
});
