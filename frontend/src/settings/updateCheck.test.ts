import { afterEach, describe, expect, it, vi } from 'vitest';
import {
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

describe('fetchMinVersionManifest', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('asks nothing in a build without a manifest address', async () => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    await expect(fetchMinVersionManifest('')).resolves.toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });
});
