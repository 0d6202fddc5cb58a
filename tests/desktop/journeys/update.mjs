// An update as the user meets it. A release whose program exits at once is
// undone: the window stays, the dialog says what happened, and the installed
// program is the one it was (its bytes and permissions), with nothing beside
// it and nothing else running. A good release restarts into the new program:
// its window comes, and the old program ends through the ordinary exit, so
// the recorder service it was connected to is told to unregister and stop.
//
// The program checks a release's signature against the key compiled into it,
// whose secret nobody here holds: the journey installs a copy of the program
// that trusts a key of the journey's own instead (written over the compiled
// one, a key file of the same length), and signs its releases with it.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { appWindows, check, journey, middayZone, same, tools, waitUntil } from './harness.mjs';
import * as L from './layout.mjs';

// A minisign key of the journey's own.
class Signer {
  constructor() {
    const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
    this.privateKey = privateKey;
    this.keyId = crypto.randomBytes(8);
    this.publicKey = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  }

  // The key file, "untrusted comment: ...\n<key>\n", `length` bytes long.
  keyFile(length) {
    const key = Buffer.concat([Buffer.from('Ed'), this.keyId, this.publicKey]).toString('base64');
    const comment = 'untrusted comment: the journey key';
    const pad = length - comment.length - key.length - 2;
    check(pad >= 0, `the compiled key file is too short (${length} bytes) to be written over`);
    return Buffer.from(`${comment}${' '.repeat(pad)}\n${key}\n`);
  }

  // Base64 of the signature file of `data` (prehashed with BLAKE2b-512).
  sign(data) {
    const hash = crypto.createHash('blake2b512').update(data).digest();
    const signature = crypto.sign(null, hash, this.privateKey);
    const trusted = 'timestamp:0\tfile:zentrovask';
    const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trusted)]), this.privateKey);
    const line = Buffer.concat([Buffer.from('ED'), this.keyId, signature]).toString('base64');
    const file = `untrusted comment: signature from the journey key\n${line}\ntrusted comment: ${trusted}\n${global.toString('base64')}\n`;
    return Buffer.from(file).toString('base64');
  }
}

// The program's bytes with the compiled key file (base64 of text that starts
// "untrusted comment:") written over with the signer's.
function trustingCopy(bytes, signer) {
  const start = Buffer.from(Buffer.from('untrusted comment:').toString('base64'));
  const base64 = /[A-Za-z0-9+/=]/;
  const keys = [];
  for (let at = bytes.indexOf(start); at >= 0; at = bytes.indexOf(start, at + 1)) {
    let end = at;
    while (end < bytes.length && base64.test(String.fromCharCode(bytes[end]))) end++;
    const text = Buffer.from(bytes.subarray(at, end).toString(), 'base64').toString();
    if (/^untrusted comment:[^\n]*\nRW[A-Za-z0-9+/=]{54}\n$/.test(text)) keys.push({ at, end, length: text.length });
  }
  same(keys.length, 1, 'compiled update keys found in the program');
  const [{ at, end, length }] = keys;
  const replacement = Buffer.from(signer.keyFile(length).toString('base64'));
  same(replacement.length, end - at, 'length of the key written over the compiled one');
  const copy = Buffer.from(bytes);
  replacement.copy(copy, at);
  return copy;
}

journey('update', async (j) => {
  await j.startTelemetry();
  const site = await j.startSite();
  const recorder = await j.startRecorder();
  const signer = new Signer();
  const program = trustingCopy(fs.readFileSync(tools.app), signer);

  // The program as the user installed it, in a folder of its own, with
  // permissions of its own.
  const bin = path.join(j.root, 'install', 'bin');
  const installed = path.join(bin, 'zentrovask');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(installed, program, { mode: 0o750 });
  fs.chmodSync(installed, 0o750);
  const offer = (name, payload) => {
    site.answer(`/files/${name}`, payload);
    site.answer('/update.json', {
      version: '1.2.0',
      notes: `release ${name}`,
      platforms: {
        'linux-x86_64': { url: `http://127.0.0.1:${tools.sitePort}/files/${name}`, signature: signer.sign(payload) },
      },
    });
  };
  const noRelease = () => site.answer('/update.json', { version: '1.0.0', notes: 'the running version' });
  const installedNow = () => ({ bytes: fs.readFileSync(installed), mode: fs.statSync(installed).mode & 0o7777 });

  const profile = j.profile('user');
  profile.writeSettings({
    eulaAcceptedVersion: 1,
    recorderPort: recorder.port,
    dataDir: path.join(j.root, 'recordings'),
    registeredSymbols: [],
  });
  const tz = middayZone();

  j.step('a release whose program exits at once: the update is undone');
  offer('exits', Buffer.from('#!/bin/sh\nexit 127\n'));
  let app = await j.startApp(profile, { program: installed, tz });
  await app.until('the update offer', L.updateOfferShows);
  app.shot('offer');
  app.key('Return'); // the focused button, 「アップデートして再起動」
  await app.until('the update error', L.updateErrorShows, { timeout: 30000 });
  app.shot('undone');
  const after = installedNow();
  check(after.bytes.equals(program), 'the installed program is not the one it was');
  same(after.mode.toString(8), '750', 'permissions of the installed program');
  same(fs.readdirSync(bin), ['zentrovask'], 'files beside the installed program');
  same(appWindows().length, 1, 'windows of the program');
  check(app.child.running, 'the program ended');
  same(site.requests.filter((r) => r === '/files/exits').length, 1, 'downloads of the release');
  app.key('Escape');
  await app.until('the shell after the error', (f) => L.shellShows(f, 'collection'));
  app.close();
  same((await app.waitForExit()).code, 0, 'exit status');

  j.step('a good release, while connected to the recorder service: the new program comes');
  // The new version runs the program a copy away, so that it shows which is which.
  const next = path.join(j.root, 'next', 'zentrovask');
  fs.mkdirSync(path.dirname(next));
  fs.writeFileSync(next, program, { mode: 0o755 });
  const release = Buffer.from(`#!/bin/sh\nexec '${next}' "$@"\n`);
  offer('good', release);
  // The check is answered once the user has connected.
  const answer = site.hold('/update.json');
  app = await j.startApp(profile, { program: installed, tz });
  app.key('Escape'); // the checking dialog goes; it comes back with the answer
  await app.until('the data collection page', (f) => L.shellShows(f, 'collection') && L.connectEnabled(f));
  app.click(L.collection.connect.x, L.collection.connect.y);
  await app.until('the connected page', L.connectedBar);
  same(recorder.paths(), ['/connect', '/symbols/unregister-all'], 'requests after the connect');
  answer();
  await app.until('the update offer', L.updateOfferShows);
  noRelease(); // for the new program's own check
  const oldPid = app.child.proc.pid;
  const pressedAt = Date.now();
  app.key('Return');
  const exit = await app.waitForExit(60000);
  same(exit.code, 0, 'exit status of the old program');
  j.step(`the old program ended ${((exit.at - pressedAt) / 1000).toFixed(2)} s after the press, the new one running`);
  same(
    recorder.paths(),
    ['/connect', '/symbols/unregister-all', '/symbols/unregister-all', '/recording/stop'],
    'requests to the recorder service',
  );
  // The old window goes as the X server notices its program's end.
  const [window] = await waitUntil("the new program's window alone", () => {
    const windows = appWindows();
    return windows.length === 1 && windows;
  });
  const restarted = j.adoptApp(window);
  check(restarted.child.pid !== oldPid, 'the window is the old program');
  same(fs.realpathSync(`/proc/${restarted.child.pid}/exe`), next, 'the program of the new window');
  check(installedNow().bytes.equals(release), 'the release is not the installed program');
  same(fs.readdirSync(bin), ['zentrovask'], 'files beside the installed program');
  await restarted.until("the new program's shell", (f) => L.shellShows(f, 'collection'));
  restarted.shot('restarted');
  restarted.close();
  await waitUntil('the new program to end', () => !restarted.child.running);
});
