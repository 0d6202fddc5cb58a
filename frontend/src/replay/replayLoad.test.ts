import { afterEach, describe, expect, it, vi } from 'vitest';
import { emitLocal } from '../bridge/hostBridge.ts';
import { installFakeHost } from '../test/fakeHost.ts';
import { PLAYBACK_EVENTS, startReplayLoad, type ReplayLoadListener } from './replayLoad.ts';

const frameLine = (ms: number) => JSON.stringify({ t: 'f', ms, board: { trade: { price: 1 } } });

function recorder() {
  const seen: unknown[][] = [];
  const listener: ReplayLoadListener = {
    progress: (v) => seen.push(['progress', v]),
    complete: (entries, ranges) => seen.push(['complete', entries.map((e) => e.ms), ranges]),
    fail: (text) => seen.push(['fail', text]),
  };
  return { seen, listener };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('a load in desktop mode', () => {
  it('subscribes to the four events one after another, then asks for the stream', async () => {
    const host = installFakeHost();
    const order: string[] = [];
    const listen = host.listen.bind(host);
    let inFlight = 0;
    host.listen = async (event, handler) => {
      expect(inFlight).toBe(0);
      inFlight += 1;
      order.push(`listen ${event}`);
      await settle();
      inFlight -= 1;
      return listen(event, handler);
    };
    host.handle('load_data_stream', (args) => {
      order.push(`load ${args.filename}`);
      return null;
    });
    const { seen, listener } = recorder();
    startReplayLoad('7203/a.jsonl.zst', listener);
    await vi.waitFor(() => expect(order).toHaveLength(5));
    expect(order).toEqual([...PLAYBACK_EVENTS.map((e) => `listen ${e}`), 'load 7203/a.jsonl.zst']);

    host.emit('playback-data-chunk', [frameLine(2000), frameLine(1000)]);
    host.emit('playback-progress', 40);
    host.emit('playback-complete', null);
    host.emit('playback-data-chunk', [frameLine(3000)]);
    host.emit('playback-complete', null);
    expect(seen).toEqual([
      ['progress', 40],
      ['complete', [1000, 2000], []],
    ]);
  });

  it('ignores what arrives before its call, and everything once stopped', async () => {
    const host = installFakeHost();
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    host.handle('load_data_stream', () => null);
    const listen = host.listen.bind(host);
    host.listen = async (event, handler) => {
      const id = await listen(event, handler);
      if (event === 'playback-error') await gate;
      return id;
    };
    const { seen, listener } = recorder();
    const load = startReplayLoad('a', listener);
    await settle();
    // An earlier stream still talking while this load subscribes.
    host.emit('playback-data-chunk', [frameLine(5)]);
    host.emit('playback-progress', 80);
    release();
    await vi.waitFor(() => expect(host.callsOf('load_data_stream')).toHaveLength(1));
    host.emit('playback-data-chunk', [frameLine(9)]);
    expect(load.accumulator.pendingFrames.map((f) => f.ms)).toEqual([9]);
    load.stop();
    // Stopping lets go of the frames taken in.
    expect(load.accumulator.pendingFrames).toEqual([]);
    host.emit('playback-data-chunk', [frameLine(11)]);
    host.emit('playback-complete', null);
    host.emit('playback-error', 'late');
    expect(seen).toEqual([]);
    expect(load.accumulator.pendingFrames).toEqual([]);
    // All four handlers are gone from the host.
    host.emit('playback-progress', 1);
    expect(seen).toEqual([]);
  });

  it('releases subscriptions that complete after it was stopped, and never asks for the stream', async () => {
    const host = installFakeHost();
    const unlistened: number[] = [];
    const unlisten = host.unlisten.bind(host);
    host.unlisten = async (event, id) => {
      unlistened.push(id);
      return unlisten(event, id);
    };
    const listen = host.listen.bind(host);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    host.listen = async (event, handler) => {
      const id = await listen(event, handler);
      if (event === 'playback-progress') await gate;
      return id;
    };
    const load = startReplayLoad('a', recorder().listener);
    await settle();
    load.stop();
    expect(unlistened).toEqual([1]);
    release();
    await settle();
    await settle();
    expect(unlistened).toEqual([1, 2]);
    expect(host.callsOf('load_data_stream')).toEqual([]);
  });

  it.each([
    ['a rejected call', () => {}, 'Invalid file path'],
    [
      'a stream error',
      (host: ReturnType<typeof installFakeHost>) => host.emit('playback-error', 'incomplete frame'),
      'incomplete frame',
    ],
  ])('fails on %s', async (_name, after, text) => {
    const host = installFakeHost();
    host.handle('load_data_stream', () => {
      if (text === 'Invalid file path') throw 'Invalid file path';
      return null;
    });
    const { seen, listener } = recorder();
    startReplayLoad('../x', listener);
    await vi.waitFor(() => expect(host.callsOf('load_data_stream')).toHaveLength(1));
    await settle();
    host.emit('playback-data-chunk', [frameLine(1)]);
    after(host);
    host.emit('playback-complete', null);
    expect(seen).toEqual([['fail', text]]);
  });
});

describe('a load in browser mode', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('closes its stream when stopped, and a newer load keeps its own', async () => {
    const sources: { url: string; closed: boolean }[] = [];
    vi.stubGlobal(
      'EventSource',
      class extends EventTarget {
        closed = false;
        constructor(public url: string) {
          super();
          sources.push(this);
        }
        close() {
          this.closed = true;
        }
      },
    );
    const first = startReplayLoad('a', recorder().listener);
    await vi.waitFor(() => expect(sources).toHaveLength(1));
    const { seen, listener } = recorder();
    const second = startReplayLoad('b', listener);
    await vi.waitFor(() => expect(sources).toHaveLength(2));
    expect(sources[0].closed).toBe(true);
    first.stop();
    expect(sources[1].closed).toBe(false);
    emitLocal('playback-data-chunk', [frameLine(7)]);
    emitLocal('playback-complete');
    expect(seen).toEqual([['complete', [7], []]]);
    second.stop();
    expect(sources[1].closed).toBe(true);
  });
});
