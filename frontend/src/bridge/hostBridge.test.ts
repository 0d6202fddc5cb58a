import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../test/fakeHost.ts';
import {
  emitLocal,
  invokeByName,
  invokeCommand,
  isDesktopHost,
  listenEvent,
  normalizeError,
  closeDevStream,
  openDevStream,
  type BridgeEvent,
} from './hostBridge.ts';

describe('normalizeError', () => {
  const commandError = { kind: 'unreachable', message: 'connection refused' };
  it.each([
    ['a storage error text', 'Invalid file path', { kind: 'other', message: 'Invalid file path' }],
    ['null', null, { kind: 'other', message: 'null' }],
    ['undefined', undefined, { kind: 'other', message: 'undefined' }],
    ['an Error', new TypeError('bad'), { kind: 'other', message: 'TypeError: bad' }],
    ['an object without kind', { message: 'x' }, { kind: 'other', message: '[object Object]' }],
  ])('wraps %s', (_name, value, expected) => {
    expect(normalizeError(value)).toEqual(expected);
  });
  it('passes a CommandError through as the same object', () => {
    expect(normalizeError(commandError)).toBe(commandError);
  });
});

describe('desktop mode', () => {
  it('sends an empty object when a command has no arguments, and passes rejections through', async () => {
    const host = installFakeHost();
    host.handle('source_connect', () => {
      throw { kind: 'auth-failed', message: 'login' };
    });
    expect(isDesktopHost()).toBe(true);
    await expect(invokeCommand('source_connect')).rejects.toEqual({ kind: 'auth-failed', message: 'login' });
    expect(host.calls).toEqual([{ cmd: 'source_connect', args: {} }]);
    await expect(invokeByName('nope', { a: 1 })).rejects.toBe('command nope not found');
  });

  it('subscribes through the host and unsubscribes by listener id', async () => {
    const host = installFakeHost();
    const seen: unknown[] = [];
    const unsubscribe = await listenEvent('playback-progress', (e) => seen.push(e.payload));
    host.emit('playback-progress', 42);
    unsubscribe();
    await Promise.resolve();
    host.emit('playback-progress', 43);
    expect(seen).toEqual([42]);
  });
});

describe('browser mode commands', () => {
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it.each([
    ['source_register', undefined, "Command 'source_register' is not available in browser mode"],
    ['source_stop', undefined, "Command 'source_stop' is not available in browser mode"],
    ['source_describe', undefined, 'Unknown command: source_describe'],
    ['report_eula_accepted', undefined, 'Unknown command: report_eula_accepted'],
    ['load_timing', undefined, 'Unknown command: load_timing'],
  ])('%s resolves with nothing and warns once', async (name, result, text) => {
    await expect(invokeByName(name, { symbols: ['7203'] })).resolves.toBe(result);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][1]).toBe(text);
    expect(String(warn.mock.calls[0][0])).toMatch(/^\[.+\]$/);
  });

  it('answers source_is_connected with false without a warning', async () => {
    await expect(invokeCommand('source_is_connected')).resolves.toBe(false);
    expect(warn).not.toHaveBeenCalled();
  });

  it('asks the page origin for the storage commands', async () => {
    const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
      if (url === '/api/list_saved_data') return new Response('[{"id":"a"}]', { status: 200 });
      expect(init).toMatchObject({
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{"filename":"x/y.jsonl.zst"}',
      });
      return new Response('File not found: x/y.jsonl.zst', { status: 404 });
    });
    vi.stubGlobal('fetch', fetchMock);
    await expect(invokeCommand('list_saved_data')).resolves.toEqual([{ id: 'a' }]);
    const failure = (await invokeCommand('delete_saved_data', { filename: 'x/y.jsonl.zst' }).catch(
      (e: unknown) => e,
    )) as Error;
    expect(failure).toBeInstanceOf(Error);
    expect(failure.message).toBe('File not found: x/y.jsonl.zst');
    expect(normalizeError(failure).message).toBe('Error: File not found: x/y.jsonl.zst');
  });
  afterEach(() => vi.unstubAllGlobals());
});

describe('browser mode events', () => {
  it('holds a handler once, keeps the others when one leaves, and survives a throwing handler', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    const a = (e: BridgeEvent) => seen.push(`a${e.payload}`);
    const b = (e: BridgeEvent) => seen.push(`b${e.payload}`);
    const thrower = () => {
      throw new Error('boom');
    };
    await listenEvent('ev-registry', a);
    await listenEvent('ev-registry', a);
    await listenEvent('ev-registry', thrower);
    const leaveB = await listenEvent('ev-registry', b);
    emitLocal('ev-registry', 1);
    leaveB();
    emitLocal('ev-registry', 2);
    emitLocal('never-registered', 3);
    expect(seen).toEqual(['a1', 'b1', 'a2']);
    expect(error).toHaveBeenCalledTimes(2);
    expect(error.mock.calls[0][1]).toBe("Error in listener for 'ev-registry':");
    expect(error.mock.calls[0][2]).toBeInstanceOf(Error);
  });
});

// A stand-in for the browser's EventSource: the test plays the server.
class FakeEventSource extends EventTarget {
  static last: FakeEventSource | null = null;
  closed = false;
  constructor(public url: string) {
    super();
    FakeEventSource.last = this;
  }
  close() {
    this.closed = true;
  }
  send(type: string, data: string) {
    this.dispatchEvent(new MessageEvent(type, { data }));
  }
  fail() {
    this.dispatchEvent(new Event('error'));
  }
}

describe('openDevStream', () => {
  let events: [string, unknown][];
  let unsubscribes: (() => void)[];
  beforeEach(async () => {
    vi.stubGlobal('EventSource', FakeEventSource);
    events = [];
    unsubscribes = [];
    for (const name of ['playback-data-chunk', 'playback-complete', 'playback-error', 'playback-progress']) {
      unsubscribes.push(await listenEvent(name, (e) => events.push([name, e.payload])));
    }
  });
  afterEach(() => {
    unsubscribes.forEach((u) => u());
    vi.unstubAllGlobals();
  });

  it('opens the stream with the name percent-encoded through load_data_stream', async () => {
    await expect(invokeCommand('load_data_stream', { filename: '72 03/a&b?#.jsonl.zst' })).resolves.toBeUndefined();
    expect(FakeEventSource.last!.url).toBe('/api/load_data_stream?filename=72%2003%2Fa%26b%3F%23.jsonl.zst');
  });

  it('passes chunks on, drops one that is not JSON, and completes once', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    openDevStream('a.jsonl');
    const source = FakeEventSource.last!;
    source.send('chunk', '["l1","l2"]');
    source.send('chunk', '["l3"');
    source.send('chunk', '["l4"]');
    source.send('complete', 'null');
    source.fail();
    expect(events).toEqual([
      ['playback-data-chunk', ['l1', 'l2']],
      ['playback-data-chunk', ['l4']],
      ['playback-complete', undefined],
    ]);
    expect(source.closed).toBe(true);
    expect(error.mock.calls[0][1]).toBe('Failed to parse chunk:');
  });

  it.each([
    [
      'a server error',
      (s: FakeEventSource) => s.send('error', 'stream did not contain valid UTF-8'),
      'stream did not contain valid UTF-8',
    ],
    ['a server error without text', (s: FakeEventSource) => s.send('error', ''), 'SSE connection error'],
    ['a failed connection', (s: FakeEventSource) => s.fail(), 'SSE connection failed'],
  ])('gives exactly one playback-error for %s', (_name, failure, text) => {
    openDevStream('a.jsonl');
    const source = FakeEventSource.last!;
    source.send('chunk', '["l1"]');
    failure(source);
    source.fail();
    source.send('chunk', '["late"]');
    expect(events).toEqual([
      ['playback-data-chunk', ['l1']],
      ['playback-error', text],
    ]);
    expect(source.closed).toBe(true);
  });
});

describe('openDevStream, one stream at a time', () => {
  let events: [string, unknown][];
  let unsubscribes: (() => void)[];
  beforeEach(async () => {
    vi.stubGlobal('EventSource', FakeEventSource);
    events = [];
    unsubscribes = [];
    for (const name of ['playback-data-chunk', 'playback-complete', 'playback-error']) {
      unsubscribes.push(await listenEvent(name, (e) => events.push([name, e.payload])));
    }
  });
  afterEach(() => {
    unsubscribes.forEach((u) => u());
    vi.unstubAllGlobals();
  });

  it('closes the earlier stream when another opens, and silences it', () => {
    openDevStream('first.jsonl');
    const first = FakeEventSource.last!;
    openDevStream('second.jsonl');
    const second = FakeEventSource.last!;
    expect(first.closed).toBe(true);
    first.send('chunk', '["old"]');
    first.fail();
    second.send('chunk', '["new"]');
    expect(events).toEqual([['playback-data-chunk', ['new']]]);
  });

  it('closes the open stream on request, without any event', () => {
    const close = openDevStream('a.jsonl');
    const source = FakeEventSource.last!;
    closeDevStream();
    expect(source.closed).toBe(true);
    source.send('chunk', '["late"]');
    source.fail();
    close();
    closeDevStream();
    expect(events).toEqual([]);
  });
});
