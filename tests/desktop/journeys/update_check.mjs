// The update check as the user sees it ends within its bound (10 s), whatever
// the site does: a minimum-version manifest that is taken and never answered,
// or answered with interim replies only, holds the "checking" dialog no longer
// than that; the page then gives its request up, applies no minimum, and the
// shell is usable.
import { check, journey, sleep, waitUntil } from './harness.mjs';
import * as L from './layout.mjs';

// Well past the check's bound, well short of forever.
const PATIENCE = 25000;

journey('update_check', async (j) => {
  await j.startTelemetry();
  for (const stall of ['silent', 'interim']) {
    j.step(`a manifest that stalls (${stall}): the checking dialog goes within the bound`);
    const site = await j.startSite({ stalled: { '/min_version.json': stall } });
    const profile = j.profile(stall);
    profile.writeSettings({ eulaAcceptedVersion: 1 });
    // Returns once the site has both requests.
    const app = await j.startApp(profile);
    await app.until('the checking dialog over the shell', L.updateCheckingShows);
    app.shot(`checking-${stall}`);
    await app.until('the shell with no dialog over it', (f) => L.shellShows(f, 'collection'), { timeout: PATIENCE });
    app.shot(`checked-${stall}`);
    await waitUntil('the manifest request given up', () => site.givenUp.includes('/min_version.json'));

    j.step('the shell answers the user');
    app.click(L.nav.settings.x, L.nav.settings.y);
    await app.until('the settings page', (f) => L.shellShows(f, 'settings'));
    app.shot(`settings-${stall}`);
    await sleep(300);
    check(L.shellShows(app.grab(), 'settings'), 'a dialog came over the settings page');
    app.close();
    await app.waitForExit();
    await site.stop();
  }
});
