// A dark application shows no white window: from the moment its window is
// on the screen at start, and while its page is loaded again after the web
// process ended, every picture the screen shows of the window is dark (the
// window, the web view and the page all paint the theme's page colour before
// anything else). Watched by tests/desktop/first_frames, which grabs the
// window's place on the screen from its first moment.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import {
  check,
  HEIGHT,
  journey,
  waitUntil,
  webProcesses,
  WIDTH,
} from "./harness.mjs";
import * as L from "./layout.mjs";

const FIRST_FRAMES = process.env.ZV_FIRST_FRAMES;
// A grab more than this share of whose pixels are light is a white window
// (the dark pages' light text stays far below it).
const LIGHT_SHARE = 0.1;

// Starts first_frames with `args`; `act` runs once it listens. Gives its
// grabs: [{at, light, mean}] in the order taken.
async function watch(j, label, args, act) {
  const folder = path.join(j.root, `frames-${label}`);
  fs.mkdirSync(folder, { recursive: true });
  const child = j.spawn(`first_frames ${label}`, FIRST_FRAMES, [
    ...args,
    folder,
  ]);
  const grabs = [];
  const lines = readline.createInterface({ input: child.proc.stdout });
  let listening;
  const ready = new Promise((resolve) => (listening = resolve));
  lines.on("line", (line) => {
    if (line === "watching") return listening();
    const [at, light, r, g, b] = line.split(" ").map(Number);
    grabs.push({ at, light, mean: [r, g, b] });
  });
  await ready;
  await act();
  const exit = await child.exited;
  check(exit.code === 0, `first_frames ended with ${JSON.stringify(exit)}`);
  for (const name of ["first", "lightest", "last"]) {
    const shot = path.join(j.shotDir, `${label}-${name}.png`);
    spawnSync("convert", [path.join(folder, `${name}.ppm`), shot]);
  }
  return grabs;
}

function checkDark(j, label, grabs) {
  check(
    grabs.length >= 20,
    `${label}: only ${grabs.length} grabs of the window`,
  );
  const light = grabs.filter((g) => g.light > LIGHT_SHARE);
  const lightest = grabs.reduce((a, b) => (b.light > a.light ? b : a));
  j.step(
    `${label}: ${grabs.length} grabs over ${grabs.at(-1).at.toFixed(0)} ms; the lightest ` +
      `${(lightest.light * 100).toFixed(1)} % light at ${lightest.at.toFixed(0)} ms (mean ${lightest.mean.join(", ")})`,
  );
  check(
    light.length === 0,
    `${label}: ${light.length} of ${grabs.length} grabs show a light window, from ` +
      `${light[0]?.at.toFixed(0)} ms to ${light.at(-1)?.at.toFixed(0)} ms (see ${j.shotDir})`,
  );
}

journey("dark_start", async (j) => {
  check(
    FIRST_FRAMES,
    "the environment variable ZV_FIRST_FRAMES is not set (run through CTest)",
  );
  await j.startTelemetry();
  const site = await j.startSite();
  const profile = j.profile("user");
  profile.writeSettings({ eulaAcceptedVersion: 1 });

  j.step("start: every picture of the window from its first is dark");
  let app;
  const atStart = await watch(
    j,
    "start",
    ["map", String(WIDTH), String(HEIGHT), "6000"],
    async () => {
      app = await j.startApp(profile);
    },
  );
  await app.until("the shell", (f) => L.shellShows(f, "collection"));
  checkDark(j, "start", atStart);

  j.step("the page loaded again after its process ended: dark throughout");
  const checks = site.requests.length;
  const killed = webProcesses(app.child.proc.pid);
  check(killed.length > 0, "the program has a web process");
  const reloaded = await watch(
    j,
    "reload",
    ["window", String(app.window), "5000"],
    async () => {
      for (const pid of killed) process.kill(pid, "SIGKILL");
    },
  );
  await app.until(
    "the page loaded again",
    (f) => L.shellShows(f, "collection") && L.connectEnabled(f),
  );
  checkDark(j, "reload", reloaded);
  // The page checks for updates as it starts; end once that is over.
  await waitUntil("the update check of the new page", () =>
    site.requests.slice(checks).includes("/min_version.json"),
  );
  app.shot("reloaded");
});
