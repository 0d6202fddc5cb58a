import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost.ts';
import { UpdateChecker } from './UpdateChecker.tsx';
import { CHECK_TIMED_OUT } from './updateCheck.ts';

// The build's update settings, as a test build has them unless a test says otherwise.
const site = vi.hoisted(() => ({ updateCheck: true }));
vi.mock('./updateSite.ts', () => ({
  get UPDATE_CHECK() {
    return site.updateCheck;
  },
  MIN_VERSION_URL: 'http://127.0.0.1:27392/min_version.json',
}));

const release = { rid: 5, currentVersion: '1.0.0', version: '1.2.0', body: 'line one\nline two' };

function manifest(body: unknown) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response(JSON.stringify(body), { status: 200 })),
  );
}

describe('UpdateChecker', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
    manifest({});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
    site.updateCheck = true;
  });

  it('asks nothing and shows nothing in a build without an update endpoint', async () => {
    site.updateCheck = false;
    render(<UpdateChecker />);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(host.callsOf('plugin:updater|check')).toEqual([]);
    expect(fetch).not.toHaveBeenCalled();
  });

  // A site that takes the request and never answers it: the dialog says
  // "checking" for 10 s at most, and the manifest's request is given up.
  it.each([
    { stalls: 'the manifest', after: null },
    { stalls: "the host's check", after: `アップデートの確認に失敗しました: Error: ${CHECK_TIMED_OUT}` },
  ])('stops checking after 10 s when $stalls never answers', async ({ stalls, after }) => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const requests: RequestInit[] = [];
    const stalled = (signal?: AbortSignal | null) =>
      new Promise((_resolve, reject) => signal?.addEventListener('abort', () => reject(signal.reason)));
    vi.stubGlobal(
      'fetch',
      vi.fn((_url: string, init: RequestInit) => {
        requests.push(init);
        return stalls === 'the manifest' ? stalled(init.signal) : Promise.resolve(new Response('{}'));
      }),
    );
    if (stalls === "the host's check") host.handle('plugin:updater|check', () => stalled());
    render(<UpdateChecker />);
    await act(() => vi.advanceTimersByTimeAsync(9_900));
    expect(screen.getByText('アップデートの確認中')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(screen.queryByText('アップデートの確認中')).not.toBeInTheDocument();
    if (after) expect(screen.getByText(after)).toBeInTheDocument();
    else expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(requests).toHaveLength(1);
    expect(requests[0].signal?.aborted).toBe(true);
  });

  it('shows nothing when there is nothing to offer', async () => {
    render(<UpdateChecker />);
    expect(screen.getByText('アップデートの確認中')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(host.callsOf('plugin:updater|check')).toHaveLength(1);
  });

  it('offers a release that can be put off', async () => {
    host.handle('plugin:updater|check', () => release);
    const user = userEvent.setup();
    render(<UpdateChecker />);
    expect(await screen.findByText('アップデートがあります')).toBeInTheDocument();
    expect(screen.getByText('1.2.0').tagName).toBe('B');
    expect(screen.getByText(/line one/)).toHaveStyle({ whiteSpace: 'pre-wrap' });
    await user.click(screen.getByRole('button', { name: '後で' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  });

  it('requires a release when the version is below the minimum: only the update button, no escape', async () => {
    host.handle('plugin:updater|check', () => release);
    manifest({ min_version: '1.1.0' });
    const user = userEvent.setup();
    render(<UpdateChecker />);
    expect(await screen.findByText('アップデートが必要です')).toBeInTheDocument();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['アップデートして再起動']);
    await user.keyboard('{Escape}');
    expect(screen.getByText('アップデートが必要です')).toBeInTheDocument();
  });

  it('installs with progress and restarts', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    host.handle('plugin:updater|check', () => release);
    let finish!: () => void;
    host.handle('plugin:updater|download_and_install', () => {
      host.emit('updater://download-progress', { event: 'Started', data: { contentLength: 300 } });
      host.emit('updater://download-progress', { event: 'Progress', data: { chunkLength: 100 } });
      host.emit('updater://download-progress', { event: 'Progress', data: { chunkLength: 200 } });
      host.emit('updater://download-progress', { event: 'Finished' });
      return new Promise<null>((resolve) => (finish = () => resolve(null)));
    });
    host.handle('plugin:process|restart', () => null);
    const user = userEvent.setup();
    render(<UpdateChecker />);
    await user.click(await screen.findByRole('button', { name: 'アップデートして再起動' }));
    expect(await screen.findByText('アップデート中')).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(screen.getByText('アップデート中')).toBeInTheDocument();
    finish();
    await waitFor(() => expect(host.callsOf('plugin:process|restart')).toHaveLength(1));
    expect(host.callsOf('plugin:updater|download_and_install')).toEqual([{ rid: 5 }]);
    expect(log.mock.calls.map((c) => c[0])).toEqual([
      'started downloading 300 bytes',
      'downloaded 100 from 300',
      'downloaded 300 from 300',
      'download finished',
      'update installed',
    ]);
  });

  // The old version keeps running whichever step fails: the installation,
  // or the start of the new version, which the host undoes before anything
  // ends, and the dialog says so.
  it.each([
    {
      step: 'plugin:updater|download_and_install',
      error: 'signature mismatch',
      message: 'アップデート中にエラーが発生しました: signature mismatch',
      restarts: 0,
    },
    {
      step: 'plugin:process|restart',
      error: 'the new program ended before its window was shown (exit status 127)',
      message:
        '新しいバージョンが起動しなかったため、アップデートを取り消しました。このバージョンのままお使いいただけます。' +
        '理由: the new program ended before its window was shown (exit status 127)',
      restarts: 1,
    },
  ])('shows a closable error when $step fails', async ({ step, error, message, restarts }) => {
    const failure = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    host.handle('plugin:updater|check', () => release);
    host.handle('plugin:updater|download_and_install', () => null);
    host.handle('plugin:process|restart', () => null);
    host.handle(step, () => {
      throw error;
    });
    const user = userEvent.setup();
    render(<UpdateChecker />);
    await user.click(await screen.findByRole('button', { name: 'アップデートして再起動' }));
    expect(await screen.findByText('アップデートエラー')).toBeInTheDocument();
    expect(screen.getByText(message)).toBeInTheDocument();
    expect(failure).toHaveBeenCalledWith('Failed to download and install update:', error);
    await user.click(screen.getByRole('button', { name: '閉じる' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(host.callsOf('plugin:process|restart')).toHaveLength(restarts);
  });

  it('comes back with the result after being dismissed while checking', async () => {
    let answer!: (value: unknown) => void;
    host.handle('plugin:updater|check', () => new Promise((resolve) => (answer = resolve)));
    const user = userEvent.setup();
    render(<UpdateChecker />);
    expect(screen.getByText('アップデートの確認中')).toBeInTheDocument();
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    answer(release);
    expect(await screen.findByText('アップデートがあります')).toBeInTheDocument();
  });
});
