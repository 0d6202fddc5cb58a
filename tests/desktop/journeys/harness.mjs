// The journeys' harness: the real application under the Xvfb display that
// with-xvfb started, driven with xdotool, watched through window grabs, and
// surrounded by stand-ins on 127.0.0.1 (the recorder service, the telemetry
// endpoint, the update endpoint and the minimum-version manifest).
//
// Every wait polls something observable (window pixels, a log, a file, the
// process) until it holds or a time limit passes; nothing relies on a fixed
// pause alone.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';

const required = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`the environment variable ${name} is not set (run through CTest)`);
  return value;
};

export const tools = {
  app: required('ZV_APP'),
  fakeRecorder: required('ZV_FAKE_RECORDER'),
  fakeTelemetry: required('ZV_FAKE_TELEMETRY'),
  closeWindow: required('ZV_CLOSE_WINDOW'),
  makeRecording: process.env.ZV_MAKE_RECORDING ?? '',
  settingsSaver: process.env.ZV_SETTINGS_SAVER ?? '',
  watchWindow: process.env.ZV_WATCH_WINDOW ?? '',
  telemetryPort: Number(required('ZV_TELEMETRY_PORT')),
  sitePort: Number(required('ZV_SITE_PORT')),
  shots: required('ZV_SHOTS'),
  root: required('ZV_TEST_ROOT'),
};

export const WIDTH = 1280;
export const HEIGHT = 880;
const TITLE = 'ゼントロバスク';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class JourneyError extends Error {}

export function check(condition, message) {
  if (!condition) throw new JourneyError(message);
}

export function same(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new JourneyError(`${what}: expected ${e}, got ${a}`);
}

// Polls `probe` until it gives a truthy value, which it returns.
export async function waitUntil(what, probe, { timeout = 20000, every = 100 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new JourneyError(`timed out after ${timeout} ms waiting for ${what}`);
    await sleep(every);
  }
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { maxBuffer: 64 << 20, ...options });
  if (result.error) throw result.error;
  return result;
}

// A free port on 127.0.0.1 (nothing listens there once this returns).
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// ---------------------------------------------------------------------------
// Window grabs

const hex = (text) => [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));

export class Frame {
  constructor(width, height, data) {
    this.width = width;
    this.height = height;
    this.data = data;
  }

  rgb(x, y) {
    const i = (y * this.width + x) * 3;
    return [this.data[i], this.data[i + 1], this.data[i + 2]];
  }

  hexAt(x, y) {
    return '#' + this.rgb(x, y).map((c) => c.toString(16).padStart(2, '0')).join('');
  }

  // Whether the pixel is within `tolerance` of the colour on every channel.
  is(x, y, colour, tolerance = 12) {
    const want = hex(colour);
    return this.rgb(x, y).every((c, i) => Math.abs(c - want[i]) <= tolerance);
  }

  // The rows (top to bottom) of column x between y0 and y1 whose pixel
  // matches the colour, grouped into runs: [{from, to}].
  runs(x, y0, y1, colour, tolerance = 12) {
    const found = [];
    let open = null;
    for (let y = y0; y <= y1; y++) {
      if (this.is(x, y, colour, tolerance)) {
        if (open === null) open = { from: y, to: y };
        else open.to = y;
      } else if (open !== null) {
        found.push(open);
        open = null;
      }
    }
    if (open !== null) found.push(open);
    return found;
  }

  // The pixels of a rectangle, for comparing two renderings of one place.
  crop(x, y, w, h) {
    const out = Buffer.alloc(w * h * 3);
    for (let row = 0; row < h; row++) {
      const start = ((y + row) * this.width + x) * 3;
      this.data.copy(out, row * w * 3, start, start + w * 3);
    }
    return out;
  }

  // How many pixels of a rectangle differ from the other frame's by more
  // than `tolerance` on some channel (text drawn twice at the same place can
  // differ by a step or two in its smoothing).
  differences(other, x, y, w, h, tolerance = 0) {
    const a = this.crop(x, y, w, h);
    const b = other.crop(x, y, w, h);
    let count = 0;
    for (let i = 0; i < a.length; i += 3) {
      if (
        Math.abs(a[i] - b[i]) > tolerance ||
        Math.abs(a[i + 1] - b[i + 1]) > tolerance ||
        Math.abs(a[i + 2] - b[i + 2]) > tolerance
      ) {
        count++;
      }
    }
    return count;
  }
}

// Two renderings of a region show the same (a changed digit differs in
// dozens of pixels by far more than the tolerance; text drawn twice at one
// place differs by a step or two in its smoothing).
export const sameRegion = (a, b, region) => a.differences(b, region.x, region.y, region.w, region.h, 24) <= 2;

// A grab of the window through ImageMagick's `import` (a few hundred ms a
// grab), or through tests/desktop/grab_window (a few ms) where the journey is
// given ZV_GRAB_WINDOW; null once the window has gone. `import` then waits
// without end for a window to be picked with the pointer, so either is given
// a few seconds at most.
const grabber = process.env.ZV_GRAB_WINDOW ?? '';
function grabWindow(window) {
  const [command, args] = grabber
    ? [grabber, [String(window)]]
    : ['import', ['-window', String(window), '-depth', '8', 'rgb:-']];
  const result = spawnSync(command, args, { maxBuffer: 64 << 20, timeout: 5000, killSignal: 'SIGKILL' });
  if (result.error || result.status !== 0 || result.stdout.length !== WIDTH * HEIGHT * 3) return null;
  return new Frame(WIDTH, HEIGHT, result.stdout);
}

// What watch_window wrote for one region: a header line, then per picture
// its moment (8 bytes, µs) and its RGB; an end marker and the end's moment.
function readGrabs(bytes) {
  const header = bytes.subarray(0, bytes.indexOf(10)).toString();
  const [, w, h] = header.match(/^zv-grabs (\d+) (\d+)$/).map(Number);
  const size = w * h * 3;
  const pictures = [];
  let offset = header.length + 1;
  for (;;) {
    const mark = bytes.readBigUInt64LE(offset);
    offset += 8;
    if (mark === 0xffffffffffffffffn) {
      const end = Number(bytes.readBigUInt64LE(offset)) / 1000;
      pictures.forEach((p, i) => (p.held = (i + 1 < pictures.length ? pictures[i + 1].at : end) - p.at));
      return pictures;
    }
    const frame = new Frame(w, h, bytes.subarray(offset, offset + size));
    frame.at = Number(mark) / 1000;
    pictures.push(frame);
    offset += size;
  }
}

function savePng(frame, file) {
  const result = run('convert', ['-size', `${frame.width}x${frame.height}`, '-depth', '8', 'rgb:-', `png:${file}`], {
    input: frame.data,
  });
  if (result.status !== 0) throw new Error(`convert failed: ${result.stderr}`);
}

// The application's windows: titled, 1280 x 880 (GTK also makes a small
// unmapped leader window with the same title).
export function appWindows() {
  const search = run('xdotool', ['search', '--name', `^${TITLE}$`]);
  return search.stdout
    .toString()
    .split(/\s+/)
    .filter(Boolean)
    .filter((id) => run('xdotool', ['getwindowgeometry', id]).stdout.toString().includes(`Geometry: ${WIDTH}x${HEIGHT}`));
}

const findWindow = () => appWindows()[0] ?? null;

// The process that owns a window.
export const windowPid = (window) => Number(run('xdotool', ['getwindowpid', String(window)]).stdout.toString().trim());

// The web processes that a program started: its children named
// WebKitWebProcess (the kernel keeps 15 characters of a name).
export function webProcesses(parent) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const close = stat.lastIndexOf(')');
    const name = stat.slice(stat.indexOf('(') + 1, close);
    const ppid = Number(stat.slice(close + 2).split(' ')[1]);
    if (ppid === parent && name.startsWith('WebKitWebProces')) found.push(Number(entry));
  }
  return found;
}

// ---------------------------------------------------------------------------
// Child processes

class Child {
  constructor(name, command, args, options) {
    this.name = name;
    this.proc = spawn(command, args, options);
    this.exited = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => {
        this.exit = { code, signal, at: Date.now() };
        resolve(this.exit);
      });
    });
    this.proc.on('error', (error) => {
      this.exit = { code: null, signal: null, error, at: Date.now() };
    });
  }

  get running() {
    return this.exit === undefined;
  }

  // Ends it by its own process id (SIGTERM, then SIGKILL after 5 s).
  async stop() {
    if (!this.running) return this.exit;
    this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.running && this.proc.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
    return this.exit;
  }
}

// A process the journey did not start (one that an application started),
// seen through /proc.
class ForeignChild {
  constructor(name, pid) {
    this.name = name;
    this.pid = pid;
  }

  // Running until it ends (a zombie has ended) or is gone from /proc.
  get running() {
    try {
      return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${this.pid}/stat`, 'utf8'));
    } catch {
      return false;
    }
  }

  get exit() {
    return this.running ? undefined : { code: null, signal: null };
  }

  async stop() {
    if (!this.running) return;
    process.kill(this.pid, 'SIGTERM');
    await waitUntil(`${this.name} to end`, () => !this.running, { timeout: 5000 }).catch(() => {
      if (this.running) process.kill(this.pid, 'SIGKILL');
    });
  }
}

// Waits for a line of standard output that matches.
function firstLine(child, pattern, timeout = 10000) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.proc.stdout });
    const timer = setTimeout(() => reject(new JourneyError(`${child.name} did not start`)), timeout);
    lines.on('line', (line) => {
      const match = line.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
    child.exited.then((exit) => {
      clearTimeout(timer);
      reject(new JourneyError(`${child.name} ended at start (${JSON.stringify(exit)})`));
    });
  });
}

const readJsonLines = (file) =>
  fs.existsSync(file)
    ? fs
        .readFileSync(file, 'utf8')
        .split('\n')
        .filter((line) => line.trim() !== '')
        .map((line) => JSON.parse(line))
    : [];

// ---------------------------------------------------------------------------
// The stand-ins

// fake_telemetry on the build's fixed telemetry port.
export class Telemetry {
  constructor(journey, child, log) {
    this.journey = journey;
    this.child = child;
    this.log = log;
  }

  requests() {
    return readJsonLines(this.log);
  }

  // Every event received, in arrival order, with its payload parsed.
  events() {
    return this.requests().flatMap((request) =>
      JSON.parse(request.body).events.map((event) => ({
        ...event,
        payload: event.payload === undefined ? undefined : JSON.parse(event.payload),
      })),
    );
  }

  named(name) {
    return this.events().filter((event) => event.event === name);
  }
}

// fake_recorder on a port of its own.
export class Recorder {
  constructor(child, port, log) {
    this.child = child;
    this.port = port;
    this.log = log;
  }

  // Every request in arrival order: {path, body} with the body parsed.
  requests() {
    return readJsonLines(this.log).map((r) => ({ path: r.path, body: r.body === '' ? null : JSON.parse(r.body) }));
  }

  paths() {
    return this.requests().map((r) => r.path);
  }

  // A request to the service from the harness itself (not the application).
  post(route, body) {
    return new Promise((resolve, reject) => {
      const text = body === undefined ? '' : JSON.stringify(body);
      const headers = body === undefined ? {} : { 'content-type': 'application/json' };
      const request = http.request(
        { host: '127.0.0.1', port: this.port, path: route, method: 'POST', headers },
        (response) => {
          response.resume();
          response.on('end', () => resolve(response.statusCode));
        },
      );
      request.on('error', reject);
      request.end(text);
    });
  }
}

// The maker's site: the update endpoint answers "no newer release" and the
// minimum-version manifest names 1.0.0 (the page reads it across origins).
// A path in `stalled` is taken and never answered: 'silent' sends nothing,
// 'interim' sends "102 Processing" again and again; `given up` lists the
// requests whose asker closed the connection before an answer. A journey
// may answer a path otherwise (`answer`), or hold its answers back until it
// lets them go (`hold`).
export class Site {
  constructor(server) {
    this.server = server;
    this.requests = [];
    this.givenUp = [];
    this.answers = new Map([
      ['/update.json', { version: '1.0.0', notes: 'the running version' }],
      ['/min_version.json', { min_version: '1.0.0' }],
    ]);
    this.held = new Map();
  }

  static start(port, { stalled = {} } = {}) {
    return new Promise((resolve, reject) => {
      const server = http.createServer();
      const site = new Site(server);
      server.on('request', async (request, response) => {
        site.requests.push(request.url);
        const stall = stalled[request.url];
        if (stall) {
          const interim = stall === 'interim' ? setInterval(() => response.writeProcessing(), 200) : null;
          response.on('close', () => {
            clearInterval(interim);
            if (!response.writableEnded) site.givenUp.push(request.url);
          });
          return;
        }
        await site.held.get(request.url)?.promise;
        const body = site.answers.get(request.url);
        const bytes = Buffer.isBuffer(body);
        response.writeHead(body !== undefined ? 200 : 404, {
          'content-type': bytes ? 'application/octet-stream' : 'application/json',
          'access-control-allow-origin': '*',
        });
        response.end(body === undefined ? '{}' : bytes ? body : JSON.stringify(body));
      });
      server.on('error', reject);
      server.listen(port, '127.0.0.1', () => resolve(site));
    });
  }

  // Answers `path` with `body`: an object as JSON, a Buffer as bytes.
  answer(path, body) {
    this.answers.set(path, body);
  }

  // Holds the answers to `path` until the returned function is called.
  hold(path) {
    let release;
    const promise = new Promise((resolve) => (release = resolve));
    const letGo = () => {
      this.held.delete(path);
      release();
    };
    this.held.set(path, { promise, letGo });
    return letGo;
  }

  stop() {
    for (const { letGo } of [...this.held.values()]) letGo();
    return new Promise((resolve) => {
      this.server.closeAllConnections?.();
      this.server.close(() => resolve());
    });
  }
}

// ---------------------------------------------------------------------------
// A user profile: its own HOME and XDG folders.

export class Profile {
  constructor(root, label) {
    this.label = label;
    this.home = path.join(root, 'profiles', label, 'home');
    this.config = path.join(root, 'profiles', label, 'config');
    this.data = path.join(root, 'profiles', label, 'data');
    for (const dir of [this.home, this.config, this.data]) fs.mkdirSync(dir, { recursive: true });
    this.settingsFile = path.join(this.config, 'com.zentrovask.app', 'settings.json');
  }

  writeSettings(settings) {
    fs.mkdirSync(path.dirname(this.settingsFile), { recursive: true });
    fs.writeFileSync(this.settingsFile, JSON.stringify(settings, null, 2));
  }

  // The settings file as an object, or null while there is none. Only a
  // regular file is read: a FIFO in its place would block the journey.
  settings() {
    if (!fs.statSync(this.settingsFile, { throwIfNoEntry: false })?.isFile()) return null;
    try {
      return JSON.parse(fs.readFileSync(this.settingsFile, 'utf8'));
    } catch {
      return null; // caught between the store's write and rename
    }
  }
}

// ---------------------------------------------------------------------------
// The application

export class App {
  constructor(journey, child, log) {
    this.journey = journey;
    this.child = child;
    this.log = log;
    this.window = null;
  }

  async waitForWindow() {
    this.window = await waitUntil(
      'the application window',
      () => {
        if (!this.child.running) throw new JourneyError(`the application ended early: ${JSON.stringify(this.child.exit)}`);
        return findWindow();
      },
      { timeout: 30000 },
    );
    return this.window;
  }

  grab() {
    return grabWindow(this.window);
  }

  // A grab kept as a PNG in the journey's screenshot folder.
  shot(name) {
    const frame = this.grab();
    if (frame) this.journey.keep(frame, name);
    return frame;
  }

  // Polls window grabs until `test(frame)` holds; the last grab is kept as
  // a screenshot when it never does.
  async until(what, test, options = {}) {
    let last = null;
    try {
      return await waitUntil(
        what,
        () => {
          if (!this.child.running) throw new JourneyError(`the application ended while waiting for ${what}`);
          last = this.grab();
          return last && test(last) ? last : null;
        },
        options,
      );
    } catch (error) {
      if (last) this.journey.keep(last, `timeout-${what.replace(/[^a-z0-9]+/gi, '-')}`);
      throw error;
    }
  }

  // Like `until`, and the region must also show the same in two grabs in a
  // row: a grab can catch the window half redrawn.
  steady(what, test, region, options = {}) {
    let previous = null;
    return this.until(
      what,
      (frame) => {
        const ok = test(frame) && previous !== null && sameRegion(previous, frame, region);
        previous = frame;
        return ok;
      },
      options,
    );
  }

  // Watches regions of the window for `seconds` as a user's eye would: a
  // grab of each every `every` ms (tests/desktop/watch_window), keeping each
  // picture that differs from the one before. Per region, in its order:
  // {region, pictures: [Frame with `at`, the ms it was first seen, and
  // `held`, the ms it stayed], grabs}.
  async watch(regions, seconds, { every = 3 } = {}) {
    check(tools.watchWindow, 'ZV_WATCH_WINDOW is not set (run through CTest)');
    const prefix = path.join(this.journey.root, `watch-${++this.journey.watches}`);
    const watcher = this.journey.spawn('watch_window', tools.watchWindow, [
      String(this.window), String(seconds), String(every), prefix,
      ...regions.map((r) => `${r.x},${r.y},${r.w},${r.h}`),
    ]);
    let output = '';
    watcher.proc.stdout.on('data', (chunk) => (output += chunk));
    watcher.proc.stderr.on('data', (chunk) => (output += chunk));
    const exit = await watcher.exited;
    check(exit.code === 0, `watch_window failed: ${output.trim()}`);
    const grabs = Number(output.match(/grabs (\d+)/)[1]);
    return regions.map((region, i) => {
      const file = `${prefix}-${i}.grabs`;
      const pictures = readGrabs(fs.readFileSync(file));
      fs.rmSync(file);
      return { region, pictures, grabs };
    });
  }

  click(x, y) {
    run('xdotool', ['mousemove', '--window', this.window, String(x), String(y), 'click', '1']);
  }

  key(...keys) {
    run('xdotool', ['key', '--delay', '60', ...keys]);
  }

  type(text) {
    run('xdotool', ['type', '--delay', '40', text]);
  }

  // Closes the window the way a window manager does; gives the moment.
  close() {
    const at = Date.now();
    run(tools.closeWindow, [this.window]);
    return at;
  }

  async waitForExit(timeout = 30000) {
    await waitUntil('the application to end', () => !this.child.running, { timeout });
    return this.child.exit;
  }
}

// ---------------------------------------------------------------------------
// A journey: its folders, its children, its screenshots.

export class Journey {
  constructor(name) {
    this.name = name;
    this.root = tools.root;
    this.shotDir = path.join(tools.shots, name);
    fs.rmSync(this.shotDir, { recursive: true, force: true });
    fs.mkdirSync(this.shotDir, { recursive: true });
    this.children = [];
    this.sites = [];
    this.apps = [];
    this.shots = 0;
    this.profiles = 0;
    this.watches = 0;
  }

  step(text) {
    console.log(`${this.name}: ${text}`);
  }

  keep(frame, name) {
    this.shots += 1;
    const file = path.join(this.shotDir, `${String(this.shots).padStart(2, '0')}-${name}.png`);
    savePng(frame, file);
    return file;
  }

  profile(label = `p${++this.profiles}`) {
    return new Profile(this.root, label);
  }

  spawn(name, command, args, options = {}) {
    const child = new Child(name, command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    this.children.push(child);
    return child;
  }

  // The application in a window that another application's process started
  // (a restart): the journey ends it at the end like its own children.
  adoptApp(window) {
    const child = new ForeignChild('zentrovask (restarted)', windowPid(window));
    this.children.push(child);
    const app = new App(this, child, path.join(this.root, `app-${this.apps.length}.log`));
    app.window = window;
    this.apps.push(app);
    return app;
  }

  async startTelemetry() {
    const log = path.join(this.root, 'telemetry.log');
    const child = this.spawn('fake_telemetry', tools.fakeTelemetry, ['--port', String(tools.telemetryPort), '--log', log]);
    child.proc.stderr.pipe(fs.createWriteStream(path.join(this.root, 'telemetry.err')));
    await firstLine(child, /^listening on 127\.0\.0\.1:(\d+)/);
    return new Telemetry(this, child, log);
  }

  async startSite(options = {}) {
    const site = await Site.start(tools.sitePort, options);
    this.sites.push(site);
    return site;
  }

  async startRecorder(args = [], port = 0) {
    const index = this.children.filter((c) => c.name === 'fake_recorder').length;
    const log = path.join(this.root, `recorder-${index}.log`);
    const child = this.spawn('fake_recorder', tools.fakeRecorder, ['--port', String(port), '--log', log, ...args]);
    child.proc.stderr.pipe(fs.createWriteStream(path.join(this.root, `recorder-${index}.err`)));
    const match = await firstLine(child, /^fake_recorder listening on 127\.0\.0\.1:(\d+)/);
    return new Recorder(child, Number(match[1]), log);
  }

  // Another program that holds the save lock of the profile's settings file
  // (tests/support/settings_saver) until it is stopped.
  async holdSettingsLock(profile) {
    check(tools.settingsSaver, 'ZV_SETTINGS_SAVER is not set (run through CTest)');
    const child = this.spawn('settings_saver', tools.settingsSaver, ['--hold', profile.settingsFile]);
    await firstLine(child, /^held$/);
    return child;
  }

  // Starts the application (or another copy of it, `program`) as the user of
  // `profile` and waits for its window; `env` adds to its environment (a value
  // of undefined removes a variable).
  async startApp(profile, { tz = 'Asia/Tokyo', program = tools.app, env: extra = {} } = {}) {
    const log = path.join(this.root, `app-${this.apps.length}.log`);
    const out = fs.openSync(log, 'w');
    const env = {
      ...process.env,
      HOME: profile.home,
      XDG_CONFIG_HOME: profile.config,
      XDG_DATA_HOME: profile.data,
      TZ: tz,
      ...extra,
    };
    for (const [name, value] of Object.entries(env)) if (value === undefined) delete env[name];
    const asked = this.sites.map((site) => site.requests.length);
    const child = this.spawn('zentrovask', program, [], { env, stdio: ['ignore', out, out] });
    fs.closeSync(out);
    const app = new App(this, child, log);
    this.apps.push(app);
    await app.waitForWindow();
    // With the terms accepted, the page checks for updates as it starts and
    // shows a modal dialog while it does; a click meanwhile lands on that
    // dialog and dismisses it, as it would for a user. The shell can be on
    // screen by then, so journeys act once the check is over: both requests
    // answered, and time for the dialog to go.
    if (this.sites.length > 0 && (profile.settings()?.eulaAcceptedVersion ?? 0) >= 1) {
      const checked = (name) => this.sites.some((site, i) => site.requests.slice(asked[i]).includes(name));
      await waitUntil('the update check at start', () => checked('/update.json') && checked('/min_version.json'));
      await sleep(600);
    }
    return app;
  }

  async cleanup() {
    for (const child of [...this.children].reverse()) await child.stop();
    for (const site of this.sites) await site.stop();
  }

  report() {
    for (const app of this.apps) {
      const text = fs.existsSync(app.log) ? fs.readFileSync(app.log, 'utf8').trim() : '';
      if (text) console.error(`--- ${path.basename(app.log)} (last lines)\n${text.split('\n').slice(-30).join('\n')}`);
      if (app.window && app.child.running) {
        const frame = app.grab();
        if (frame) console.error(`screenshot at failure: ${this.keep(frame, 'failure')}`);
      }
    }
    for (const file of fs.readdirSync(this.root).filter((f) => f.endsWith('.log') && !f.startsWith('app-'))) {
      const text = fs.readFileSync(path.join(this.root, file), 'utf8').trim();
      if (text) console.error(`--- ${file}\n${text.split('\n').slice(-20).join('\n')}`);
    }
  }
}

// Runs one journey and ends the process with its outcome.
export async function journey(name, body) {
  const j = new Journey(name);
  let status = 0;
  try {
    await body(j);
    j.step(`passed; screenshots in ${j.shotDir}`);
  } catch (error) {
    status = 1;
    console.error(`${name}: FAILED: ${error instanceof JourneyError ? error.message : error.stack}`);
    try {
      j.report();
    } catch (reportError) {
      console.error(`(report failed: ${reportError})`);
    }
  } finally {
    await j.cleanup();
  }
  process.exit(status);
}

// A fixed-offset time zone in which it is now about noon. The data
// collection page stops a recording by itself at 15:31 local time; with the
// clock at noon that never falls inside a journey.
export function middayZone() {
  const offset = ((12 - new Date().getUTCHours() + 36) % 24) - 12;
  // POSIX zones count hours west of Greenwich: UTC+9 is "ZVT-9".
  return `ZVT${-offset >= 0 ? '+' : '-'}${Math.abs(offset)}`;
}
