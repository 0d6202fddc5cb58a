import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  CHECK_TIMED_OUT,
  fetchMinVersionManifest,
  runUpdateCheck,
  SUPPORT_ENDED_NO_RELEASE,
  type UpdateCheckDeps,
} from './updateCheck.ts';

const release = { rid: 3, currentVersion: '1.0.0', version: '1.1.0', body: 'notes' };

function deps(over: Partial<UpdateCheckDeps>): UpdateCheckDeps {
  return {
    check: async () => null,
    version: async () => '1.0.0',
    manifest: async () => null,
    ...over,
  };
}

describe('runUpdateCheck', () => {
  it.each([
    ['no release, no manifest', {}, { status: 'idle', mandatory: false, update: null, message: null }],
    ['a release', { check: async () => release }, { status: 'available', mandatory: false, update: release }],
    [
      'a release and a minimum above the version',
      { check: async () => release, manifest: async () => ({ min_version: '1.0.1' }) },
      { status: 'available', mandatory: true, update: release },
    ],
    [
      'a minimum above the version and no release',
      { manifest: async () => ({ min_version: '1.2.0', other: 1 }) },
      { status: 'error', mandatory: true, message: SUPPORT_ENDED_NO_RELEASE },
    ],
    ['a minimum equal to the version', { manifest: async () => ({ min_version: '1.0.0' }) }, { status: 'idle' }],
    ['a manifest without min_version', { manifest: async () => ({ latest: '9.0.0' }) }, { status: 'idle' }],
    ['a failing manifest', { manifest: async () => Promise.reject(new Error('offline')) }, { status: 'idle' }],
  ] as [string, Partial<UpdateCheckDeps>, object][])('%s', async (_name, over, expected) => {
    await expect(runUpdateCheck(deps(over))).resolves.toMatchObject(expected);
  });

  it.each([
    ['the check fails', { check: async () => Promise.reject('endpoint down') }, 'endpoint down'],
    ['the version fails', { version: async () => Promise.reject(new Error('no app')) }, 'Error: no app'],
    [
      'min_version is not a text',
      { check: async () => release, manifest: async () => ({ min_version: 2 }) },
      'TypeError: min_version is not a text: 2',
    ],
  ] as [string, Partial<UpdateCheckDeps>, string][])('reports an error when %s', async (_name, over, text) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const outcome = await runUpdateCheck(deps(over));
    expect(outcome).toMatchObject({ status: 'error', message: `アップデートの確認に失敗しました: ${text}` });
    expect(error.mock.calls[0][0]).toBe('Failed to check for updates:');
  });

  it('waits for all three requests before it decides', async () => {
    let finishManifest!: (value: unknown) => void;
    const pending = runUpdateCheck(
      deps({
        check: async () => Promise.reject('down'),
        manifest: () => new Promise((resolve) => (finishManifest = resolve)),
      }),
    );
    let settled = false;
    void pending.then(() => (settled = true));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await new Promise((r) => setTimeout(r, 10));
    expect(settled).toBe(false);
    finishManifest(null);
    await expect(pending).resolves.toMatchObject({ status: 'error' });
  });
});

// A request that takes the request and never answers, as a stalled site does:
// it ends only when it is given up through its signal.
const stalled = (signal?: AbortSignal) =>
  new Promise<never>((_resolve, reject) => signal?.addEventListener('abort', () => reject(signal.reason)));

describe('runUpdateCheck against a stalled part', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ['the manifest', { manifest: (signal: AbortSignal) => stalled(signal) }, { status: 'idle', message: null }],
    [
      'the manifest, with a release found',
      { check: async () => release, manifest: (signal: AbortSignal) => stalled(signal) },
      { status: 'available', mandatory: false, update: release },
    ],
    ['the manifest, deaf to its signal', { manifest: () => stalled() }, { status: 'idle', message: null }],
    [
      "the host's check",
      { check: () => stalled() },
      { status: 'error', message: `アップデートの確認に失敗しました: Error: ${CHECK_TIMED_OUT}` },
    ],
    [
      'the version',
      { version: () => stalled(), manifest: async () => ({ min_version: '9.0.0' }) },
      { status: 'error', message: `アップデートの確認に失敗しました: Error: ${CHECK_TIMED_OUT}` },
    ],
  ] as [string, Partial<UpdateCheckDeps>, object][])(
    'decides 10 s after it starts when %s never answers',
    async (_name, over, expected) => {
      vi.useFakeTimers();
      vi.spyOn(console, 'error').mockImplementation(() => {});
      let signal: AbortSignal | undefined;
      const manifest = over.manifest ?? (async () => null);
      const pending = runUpdateCheck(
        deps({
          ...over,
          manifest: (given) => {
            signal = given;
            return manifest(given);
          },
        }),
      );
      let settled = false;
      void pending.then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(9_999);
      expect(settled).toBe(false);
      expect(signal?.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(settled).toBe(true);
      await expect(pending).resolves.toMatchObject(expected);
      // The manifest's request is given up with the check.
      expect(signal?.aborted).toBe(true);
      expect(vi.getTimerCount()).toBe(0);
    },
  );

  it('leaves no timer behind when every part answers in time', async () => {
    vi.useFakeTimers();
    await expect(runUpdateCheck(deps({}))).resolves.toMatchObject({ status: 'idle' });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('fetchMinVersionManifest', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('asks nothing in a build without a manifest address', async () => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    await expect(fetchMinVersionManifest('')).resolves.toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it('gives the request up through the signal, as no manifest', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn((_url: string, init: RequestInit) => stalled(init.signal ?? undefined)),
    );
    const giveUp = new AbortController();
    const pending = fetchMinVersionManifest('http://127.0.0.1:9/min_version.json', giveUp.signal);
    giveUp.abort();
    await expect(pending).resolves.toBeNull();
  });
});
