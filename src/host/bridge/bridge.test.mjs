// The page-side bridge, run in a plain script context with a fake host
// behind the WebKit message handler.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

// Values made in the page's realm compare by structure only.
const plain = (value) => JSON.parse(JSON.stringify(value));

const source = readFileSync(new URL('./bridge.js', import.meta.url), 'utf8');

// A page with the bridge installed; `host(message)` answers each posted message.
function page(host, config = { handler: 'zv', token: 'secret' }) {
  const posted = [];
  const errors = [];
  const context = vm.createContext({
    console: { error: (...args) => errors.push(args) },
    webkit: {
      messageHandlers: {
        zv: {
          postMessage(text) {
            const message = JSON.parse(text);
            posted.push(message);
            return Promise.resolve(JSON.stringify(host(message)));
          },
        },
      },
    },
  });
  vm.runInContext(source, context)(config);
  return { bridge: context.__ZENTROVASK__, posted, errors, context };
}

// A host that keeps listeners like the native one: ids of its own.
function listeningHost(answers = {}) {
  let nextId = 100;
  const listeners = [];
  const host = (message) => {
    if (message.cmd === 'plugin:event|listen') {
      const id = nextId++;
      listeners.push({ id, event: message.args.event, handler: message.args.handler });
      return { ok: true, value: id };
    }
    if (message.cmd === 'plugin:event|unlisten') {
      const at = listeners.findIndex((l) => l.id === message.args.eventId && l.event === message.args.event);
      if (at >= 0) listeners.splice(at, 1);
      return { ok: true, value: null };
    }
    return answers[message.cmd] ?? { ok: false, value: `command ${message.cmd} not found` };
  };
  host.targets = (event) => listeners.filter((l) => l.event === event).map((l) => [l.id, l.handler]);
  return host;
}

test('invoke sends the token, the name and {} by default, and resolves with the value', async () => {
  const { bridge, posted } = page(listeningHost({ list_saved_data: { ok: true, value: [{ id: 'a' }] } }));
  assert.deepEqual(plain(await bridge.invoke('list_saved_data')), [{ id: 'a' }]);
  assert.deepEqual(posted[0], { token: 'secret', cmd: 'list_saved_data', args: {} });
});

test('invoke rejects with the error value exactly as the host gives it', async () => {
  const error = { kind: 'unreachable', message: 'connection refused' };
  const { bridge } = page(listeningHost({ source_connect: { ok: false, value: error }, delete_saved_data: { ok: false, value: 'Invalid file path' } }));
  await assert.rejects(bridge.invoke('source_connect'), (e) => { assert.deepEqual(plain(e), error); return true; });
  await assert.rejects(bridge.invoke('delete_saved_data', { filename: '../x' }), (e) => e === 'Invalid file path');
  await assert.rejects(bridge.invoke('nope'), (e) => e === 'command nope not found');
});

test('events reach every listener of the name, in order, as {event, payload, id}', async () => {
  const host = listeningHost();
  const { bridge, context } = page(host);
  const seen = [];
  const first = await bridge.listen('playback-data-chunk', (e) => seen.push(['first', e]));
  const second = await bridge.listen('playback-data-chunk', (e) => seen.push(['second', e]));
  await bridge.listen('playback-complete', (e) => seen.push(['complete', e]));
  assert.notEqual(first, second);
  const deliver = (event, payload) => context.__ZENTROVASK__.__deliver(event, host.targets(event), JSON.stringify(payload));
  deliver('playback-data-chunk', ['a', 'b']);
  deliver('playback-complete', null);
  deliver('playback-data-chunk', ['c']);
  assert.deepEqual(plain(seen), [
    ['first', { event: 'playback-data-chunk', payload: ['a', 'b'], id: first }],
    ['second', { event: 'playback-data-chunk', payload: ['a', 'b'], id: second }],
    ['complete', { event: 'playback-complete', payload: null, id: 102 }],
    ['first', { event: 'playback-data-chunk', payload: ['c'], id: first }],
    ['second', { event: 'playback-data-chunk', payload: ['c'], id: second }],
  ]);
});

test('a payload of joined texts reaches the handlers as the array of those texts', async () => {
  const host = listeningHost();
  const { bridge, context } = page(host);
  const seen = [];
  await bridge.listen('playback-data-chunk', (e) => seen.push(e.payload));
  await bridge.listen('playback-data-chunk', (e) => seen.push(e.payload));
  const lines = ['{"t":"f","s":"a\\nb \\"q\\""}', '  x', '\r', '{"u":"ゼ"}'];
  for (const [payload, form, expected] of [
    [lines.join('\n'), 'lines', lines],
    ['one', 'lines', ['one']],
    [JSON.stringify(lines), 'json', lines],
    [JSON.stringify(lines), undefined, lines],
  ]) {
    seen.length = 0;
    context.__ZENTROVASK__.__deliver('playback-data-chunk', host.targets('playback-data-chunk'), payload, form);
    assert.deepEqual(plain(seen), [expected, expected], String(form));
    assert.equal(seen[0], seen[1]);  // one array, shared
  }
});

test('unlisten removes the handler at once and then drops the subscription', async () => {
  const host = listeningHost();
  const { bridge, posted, context } = page(host);
  const seen = [];
  const id = await bridge.listen('playback-progress', (e) => seen.push(e.payload));
  const stale = host.targets('playback-progress');
  const done = bridge.unlisten('playback-progress', id);
  // An event already on its way with the old listener is not delivered any more.
  context.__ZENTROVASK__.__deliver('playback-progress', stale, '5');
  await done;
  assert.deepEqual(seen, []);
  assert.deepEqual(posted.at(-1), { token: 'secret', cmd: 'plugin:event|unlisten', args: { event: 'playback-progress', eventId: id } });
  assert.deepEqual(host.targets('playback-progress'), []);
});

test('a throwing handler does not keep the others from the event', async () => {
  const host = listeningHost();
  const { bridge, errors, context } = page(host);
  const seen = [];
  await bridge.listen('x', () => { throw new Error('boom'); });
  await bridge.listen('x', (e) => seen.push(e.payload));
  context.__ZENTROVASK__.__deliver('x', host.targets('x'), '{"n":1}');
  assert.deepEqual(plain(seen), [{ n: 1 }]);
  assert.equal(errors.length, 1);
});

test('a failed listen leaves no handler behind', async () => {
  const { bridge, context } = page(() => ({ ok: false, value: 'command plugin:event|listen not allowed on window "main"' }));
  const seen = [];
  await assert.rejects(bridge.listen('x', (e) => seen.push(e)));
  context.__ZENTROVASK__.__deliver('x', [[1, 1]], '1');
  assert.deepEqual(seen, []);
});

test('no bridge without the host message handler, and the object cannot be replaced', () => {
  const bare = vm.createContext({});
  vm.runInContext(source, bare)({ handler: 'zv', token: 't' });
  assert.equal(vm.runInContext('typeof __ZENTROVASK__', bare), 'undefined');

  const { context } = page(listeningHost());
  const before = context.__ZENTROVASK__;
  vm.runInContext('try { window = globalThis; globalThis.__ZENTROVASK__ = null; } catch (e) {}', context);
  assert.equal(context.__ZENTROVASK__, before);
  assert.deepEqual(Object.keys(before).sort(), ['afterProcessEnd', 'invoke', 'listen', 'unlisten']);
});

test('afterProcessEnd says what the host said, and only a true counts', () => {
  const cases = [
    [{ handler: 'zv', token: 'secret' }, false],
    [{ handler: 'zv', token: 'secret', afterProcessEnd: false }, false],
    [{ handler: 'zv', token: 'secret', afterProcessEnd: true }, true],
    [{ handler: 'zv', token: 'secret', afterProcessEnd: 'true' }, false],
  ];
  for (const [config, expected] of cases) {
    const { context } = page(listeningHost(), config);
    assert.equal(context.__ZENTROVASK__.afterProcessEnd, expected, JSON.stringify(config));
    vm.runInContext('try { __ZENTROVASK__.afterProcessEnd = !__ZENTROVASK__.afterProcessEnd; } catch (e) {}', context);
    assert.equal(context.__ZENTROVASK__.afterProcessEnd, expected, 'read-only');
  }
});

test('window.close() asks the host to close the window', async () => {
  const { context, posted } = page(listeningHost());
  context.close();
  await Promise.resolve();
  assert.deepEqual(posted.at(-1), { token: 'secret', close: true });
});
