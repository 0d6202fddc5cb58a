import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { rememberRecordingStart } from '../shell/pageMemory.ts';
import { installFakeHost, type FakeHost } from '../test/fakeHost.ts';
import { stubStockList } from '../test/stockListStub.ts';
import { DataCollectionPanel } from './DataCollectionPanel.tsx';

const TEXTS = {
  displayName: 'ヴァルトム',
  connectFailedHint: 'ヴァルトムが起動しているか確認してください',
  upstreamUnreachableHint:
    'ヴァルトムは起動していますが、データ取得元に接続できません。取得元が起動・ログイン済みか確認してください',
  symbolUnsupportedHint: 'は登録できません',
};

const SOURCE_COMMANDS = [
  'source_connect',
  'source_register',
  'source_unregister',
  'source_unregister_all',
  'source_start',
  'source_stop',
];

function sourceHost(store: Record<string, unknown> = {}, afterProcessEnd = false): FakeHost {
  const host = installFakeHost({ store, afterProcessEnd });
  host.handle('source_describe', () => TEXTS);
  for (const cmd of SOURCE_COMMANDS) host.handle(cmd, () => null);
  return host;
}

const failWith =
  (kind: string, message = 'boom') =>
  () => {
    throw { kind, message };
  };

// A command that answers only when the test lets it.
function held(host: FakeHost, cmd: string) {
  let release!: () => void;
  host.handle(cmd, () => new Promise((resolve) => (release = () => resolve(null))));
  return () => release();
}

const sourceCalls = (host: FakeHost) =>
  host.calls.filter((call) => SOURCE_COMMANDS.includes(call.cmd)).map((call) => [call.cmd, call.args]);

const alertText = () => screen.queryByRole('alert')?.textContent ?? '';
const field = () => screen.getByRole('combobox', { name: '銘柄を追加...' });

let user: ReturnType<typeof userEvent.setup>;

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  stubStockList();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function renderPage(host: FakeHost) {
  render(<DataCollectionPanel />);
  await waitFor(() => expect(host.callsOf('plugin:store|get')).toHaveLength(1));
  await screen.findByText('ヴァルトム接続');
}

async function connect() {
  await user.click(screen.getByRole('button', { name: '接続' }));
  await screen.findByText('ヴァルトム接続中');
}

async function addByEnter(text: string) {
  await user.type(field(), `${text}{Enter}`);
}

describe('DataCollectionPanel: connecting and restoring', () => {
  it('unregisters all, then registers the stored list sorted in one request, keeping its own order', async () => {
    const host = sourceHost({ registeredSymbols: ['7203', '130A', '1301'] });
    await renderPage(host);
    await connect();
    await screen.findByText('接続完了 (設定復元済み)');
    expect(sourceCalls(host)).toEqual([
      ['source_connect', {}],
      ['source_unregister_all', {}],
      ['source_register', { symbols: ['130A', '1301', '7203'] }],
    ]);
    const codes = screen.getAllByRole('gridcell').filter((cell) => cell.getAttribute('col-id') === 'code');
    expect(codes.map((cell) => cell.textContent)).toEqual(['7203', '130A', '1301']);
    expect(host.callsOf('plugin:store|save')).toEqual([]);

    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows each restore step and with an empty list only unregisters all', async () => {
    const host = sourceHost({ registeredSymbols: ['7203'] });
    const releaseUnregister = held(host, 'source_unregister_all');
    const releaseRegister = held(host, 'source_register');
    await renderPage(host);
    await user.click(screen.getByRole('button', { name: '接続' }));
    await waitFor(() => expect(alertText()).toBe('初期化中: 既存の登録を解除しています...'));
    act(releaseUnregister);
    await waitFor(() => expect(alertText()).toBe('初期化中: 1件の銘柄を登録しています...'));
    act(releaseRegister);
    await waitFor(() => expect(alertText()).toBe('接続完了 (設定復元済み)'));

    const empty = sourceHost({ registeredSymbols: 'not a list' });
    document.body.innerHTML = '';
    await renderPage(empty);
    await connect();
    await screen.findByText('接続完了 (設定復元済み)');
    expect(sourceCalls(empty)).toEqual([
      ['source_connect', {}],
      ['source_unregister_all', {}],
    ]);
  });

  it('clears the restore message after 3000 ms even when another message came meanwhile', async () => {
    const host = sourceHost({ registeredSymbols: ['7203'] });
    await renderPage(host);
    await connect();
    await screen.findByText('接続完了 (設定復元済み)');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await addByEnter('6758');
    await waitFor(() => expect(alertText()).toBe('2件の銘柄を登録しました'));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['unreachable', TEXTS, 'ヴァルトムに接続できませんでした。ヴァルトムが起動しているか確認してください', 'info'],
    ['unreachable', undefined, 'データソースに接続できませんでした。', 'info'],
    ['upstream-unreachable', TEXTS, TEXTS.upstreamUnreachableHint, 'info'],
    ['auth-failed', TEXTS, '認証エラーです。パスワードが正しいか確認してください', 'error'],
    ['other', TEXTS, 'エラー: boom', 'error'],
  ])('a connect failing with %s shows its message', async (kind, texts, message, severity) => {
    const host = sourceHost();
    if (!texts) host.handle('source_describe', failWith('unreachable'));
    host.handle('source_connect', failWith(kind));
    render(<DataCollectionPanel />);
    const caption = texts ? 'ヴァルトム接続' : 'データソース接続';
    await screen.findByText(caption);
    await user.click(screen.getByRole('button', { name: '接続' }));
    await waitFor(() => expect(alertText()).toBe(message));
    expect(screen.getByRole('alert').className).toContain(severity === 'error' ? 'colorError' : 'colorInfo');
    expect(screen.getByRole('button', { name: '接続' })).toBeEnabled();
    expect(host.callsOf('source_unregister_all')).toEqual([]);
  });

  it('stays connected with the restore error and registers nothing after a failed unregister-all', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = sourceHost({ registeredSymbols: ['7203'] });
    host.handle('source_unregister_all', failWith('unreachable', 'connection reset'));
    await renderPage(host);
    await connect();
    await waitFor(() => expect(alertText()).toBe('復元エラー: connection reset'));
    expect(host.callsOf('source_register')).toEqual([]);
    expect(screen.getByText('ヴァルトム接続中')).toBeInTheDocument();
  });

  it('disables the connect button and reads 接続中... while the connect is under way', async () => {
    const host = sourceHost();
    const release = held(host, 'source_connect');
    await renderPage(host);
    await user.click(screen.getByRole('button', { name: '接続' }));
    expect(await screen.findByRole('button', { name: '接続中...' })).toBeDisabled();
    expect(alertText()).toBe('接続中...');
    act(release);
    await screen.findByText('ヴァルトム接続中');
  });
});

describe('DataCollectionPanel: the code list', () => {
  it('adds a trimmed code with Enter, saves the list, and ignores a code already listed', async () => {
    const host = sourceHost({ registeredSymbols: ['1301'], dataDir: '/rec' });
    await renderPage(host);
    await connect();
    await addByEnter('  7203 ');
    await waitFor(() => expect(alertText()).toBe('2件の銘柄を登録しました'));
    expect(host.callsOf('source_register').at(-1)).toEqual({ symbols: ['1301', '7203'] });
    await waitFor(() => expect(host.store.get('registeredSymbols')).toEqual(['1301', '7203']));
    expect(host.store.get('dataDir')).toBe('/rec');
    expect(field()).toHaveValue('');
    expect(field()).not.toHaveFocus();

    const registrations = host.callsOf('source_register').length;
    await addByEnter('7203');
    expect(host.callsOf('source_register')).toHaveLength(registrations);
    expect(alertText()).toBe('2件の銘柄を登録しました');
  });

  it('adds free text and shows Unknown for a code the securities list lacks', async () => {
    const host = sourceHost();
    await renderPage(host);
    await connect();
    await addByEnter('ABC');
    await waitFor(() => expect(host.store.get('registeredSymbols')).toEqual(['ABC']));
    const row = (await screen.findByRole('gridcell', { name: 'ABC' })).closest('[role="row"]') as HTMLElement;
    expect(within(row).getByText('Unknown')).toBeInTheDocument();
  });

  it('offers every entry containing the typed text, ignoring case and accents, and adds a choice', async () => {
    const host = sourceHost();
    await renderPage(host);
    await connect();
    await user.type(field(), 'cafe u');
    const options = await screen.findAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['9999Café Ünïcode']);
    await user.clear(field());
    await user.type(field(), 'ｖｅｒ');
    await user.click(await screen.findByRole('option', { name: /130A/ }));
    await waitFor(() => expect(host.callsOf('source_register').at(-1)).toEqual({ symbols: ['130A'] }));
    expect(field()).toHaveValue('');
    expect(await screen.findByRole('gridcell', { name: 'Ｖｅｒｉｔａｓ　Ｉｎ　Ｓｉｌｉｃｏ' })).toBeInTheDocument();

    await user.type(field(), '7');
    const names = (await screen.findAllByRole('option')).map((o) => o.textContent);
    expect(names).toEqual(['6758ソニーグループ', '7203トヨタ自動車', '7203トヨタ（重複）']);
    // The first row of a code names it in the grid.
    await user.click(screen.getByRole('option', { name: '7203トヨタ（重複）' }));
    await screen.findByRole('gridcell', { name: 'トヨタ自動車' });
  });

  it.each([
    ['symbol-unsupported', '登録エラー: 銘柄コード 9999 は登録できません'],
    ['other', '登録エラー: 銘柄コード 9999 の登録に失敗しました (boom)'],
  ])('does not add a code refused with %s', async (kind, message) => {
    const host = sourceHost({ registeredSymbols: ['1301'] });
    await renderPage(host);
    await connect();
    host.handle('source_register', failWith(kind));
    await addByEnter('9999');
    await waitFor(() => expect(alertText()).toBe(message));
    expect(screen.getByRole('alert').className).toContain('colorError');
    expect(host.callsOf('plugin:store|save')).toEqual([]);
    expect(screen.queryByRole('gridcell', { name: '9999' })).toBeNull();
  });

  it('adds a code without a request while the restore registers, and sends it with the next one', async () => {
    const host = sourceHost({ registeredSymbols: ['1301'] });
    const release = held(host, 'source_register');
    await renderPage(host);
    await connect();
    await waitFor(() => expect(alertText()).toBe('初期化中: 1件の銘柄を登録しています...'));
    await addByEnter('7203');
    await waitFor(() => expect(host.store.get('registeredSymbols')).toEqual(['1301', '7203']));
    expect(host.callsOf('source_register')).toEqual([{ symbols: ['1301'] }]);
    act(release);
    await waitFor(() => expect(alertText()).toBe('接続完了 (設定復元済み)'));
    host.handle('source_register', () => null);
    await addByEnter('6758');
    await waitFor(() => expect(host.callsOf('source_register').at(-1)).toEqual({ symbols: ['1301', '7203', '6758'] }));
  });

  it('removes a code at once and unregisters it alone, logging a failure only', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = sourceHost({ registeredSymbols: ['1301', '7203'] });
    host.handle('source_unregister', failWith('unreachable'));
    await renderPage(host);
    await connect();
    await screen.findByText('接続完了 (設定復元済み)');
    const row = screen.getByRole('gridcell', { name: '1301' }).closest('[role="row"]') as HTMLElement;
    await user.click(within(row).getByRole('button', { name: '削除' }));
    await waitFor(() => expect(host.store.get('registeredSymbols')).toEqual(['7203']));
    expect(host.callsOf('source_unregister')).toEqual([{ symbols: ['1301'] }]);
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to unregister stock:', expect.anything()));
    expect(alertText()).toBe('接続完了 (設定復元済み)');
  });

  it('writes successive changes to the store in the order they were made', async () => {
    const host = sourceHost({ registeredSymbols: ['1301', '7203', '6758'] });
    const order: unknown[] = [];
    let slow = true;
    host.handle('plugin:store|set', async ({ key, value }) => {
      // The first write answers late; the second must still land after it.
      if (slow) {
        slow = false;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      host.store.set(String(key), value);
      order.push(value);
      return null;
    });
    await renderPage(host);
    await connect();
    await screen.findByText('接続完了 (設定復元済み)');
    const removeButton = (code: string) =>
      within(screen.getByRole('gridcell', { name: code }).closest('[role="row"]') as HTMLElement).getByRole('button', {
        name: '削除',
      });
    await user.click(removeButton('1301'));
    await user.click(removeButton('6758'));
    await act(() => vi.advanceTimersByTimeAsync(100));
    await waitFor(() => expect(order).toEqual([['7203', '6758'], ['7203']]));
    expect(host.store.get('registeredSymbols')).toEqual(['7203']);
  });

  it('logs a stored list that cannot be read or saved and keeps working', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = sourceHost();
    host.handle('plugin:store|get', () => {
      throw 'store is broken';
    });
    host.handle('plugin:store|save', () => {
      throw 'disk full';
    });
    render(<DataCollectionPanel />);
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to load settings:', 'store is broken'));
    await connect();
    await addByEnter('7203');
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to save symbols:', 'disk full'));
    expect(await screen.findByRole('gridcell', { name: '7203' })).toBeInTheDocument();
  });
});

describe('DataCollectionPanel: recording', () => {
  const recordButton = (name: '録画開始' | '録画停止') => screen.getByRole('button', { name });

  it('starts with the number of codes, ticks the clock, and stops', async () => {
    vi.setSystemTime(new Date('2025-01-10T09:00:00'));
    const host = sourceHost({ registeredSymbols: ['1301', '7203'] });
    await renderPage(host);
    await connect();
    await user.click(recordButton('録画開始'));
    await waitFor(() => expect(alertText()).toBe('録画を開始しました'));
    expect(host.callsOf('source_start')).toEqual([{ symbolCount: 2 }]);
    expect(screen.getByTestId('elapsed')).toHaveTextContent('0秒');
    expect(field()).toBeDisabled();
    expect(screen.getAllByRole('button', { name: '削除' }).every((b) => b.hasAttribute('disabled'))).toBe(true);

    await act(() => vi.advanceTimersByTimeAsync(61_000));
    expect(screen.getByTestId('elapsed')).toHaveTextContent('1分1秒');

    await user.click(recordButton('録画停止'));
    await waitFor(() => expect(alertText()).toBe('録画を停止しました（保存先に書き出しました）'));
    expect(screen.queryByTestId('recording-status')).toBeNull();
    expect(recordButton('録画開始')).toBeEnabled();
  });

  it('keeps the page not recording when the start fails, and after a failed stop', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = sourceHost({ registeredSymbols: ['1301'] });
    host.handle('source_start', failWith('other', 'source not connected'));
    await renderPage(host);
    await connect();
    await user.click(recordButton('録画開始'));
    await waitFor(() => expect(alertText()).toBe('録画開始エラー: source not connected'));
    expect(screen.queryByTestId('recording-status')).toBeNull();

    host.handle('source_start', () => null);
    host.handle('source_stop', failWith('unreachable', 'connection refused'));
    await user.click(recordButton('録画開始'));
    await user.click(await screen.findByRole('button', { name: '録画停止' }));
    await waitFor(() => expect(alertText()).toBe('録画停止エラー: connection refused'));
    expect(recordButton('録画開始')).toBeInTheDocument();
    expect(error).toHaveBeenCalledWith('Error stopping recording:', {
      kind: 'unreachable',
      message: 'connection refused',
    });
  });

  it('disables recording with an empty list', async () => {
    const host = sourceHost();
    await renderPage(host);
    await connect();
    expect(recordButton('録画開始')).toBeDisabled();
    expect(screen.getByText('登録銘柄なし')).toBeInTheDocument();
  });

  it('stops a recording started at 15:30:59 one second later, also after a disconnect', async () => {
    vi.setSystemTime(new Date('2025-01-10T15:30:59'));
    const host = sourceHost({ registeredSymbols: ['1301'] });
    await renderPage(host);
    await connect();
    await user.click(recordButton('録画開始'));
    await waitFor(() => expect(alertText()).toBe('録画を開始しました'));
    await user.click(screen.getByRole('button', { name: '切断' }));
    await screen.findByRole('button', { name: '接続' });
    expect(host.callsOf('source_stop')).toEqual([]);

    await act(() => vi.advanceTimersByTimeAsync(1000));
    await waitFor(() => expect(alertText()).toBe('15:30 取引時間終了のため録画を自動停止しました'));
    expect(host.callsOf('source_stop')).toEqual([{}]);
  });

  it('never stops a recording started at 15:31:00 by itself', async () => {
    vi.setSystemTime(new Date('2025-01-10T15:31:00'));
    const host = sourceHost({ registeredSymbols: ['1301'] });
    await renderPage(host);
    await connect();
    await user.click(recordButton('録画開始'));
    await waitFor(() => expect(alertText()).toBe('録画を開始しました'));
    await act(() => vi.advanceTimersByTimeAsync(26 * 3600_000));
    expect(host.callsOf('source_stop')).toEqual([]);
  });

  it('keeps recording across a disconnect and restores nothing on the next connect', async () => {
    vi.setSystemTime(new Date('2025-01-10T10:00:00'));
    const host = sourceHost({ registeredSymbols: ['1301'] });
    await renderPage(host);
    await connect();
    await user.click(recordButton('録画開始'));
    await waitFor(() => expect(alertText()).toBe('録画を開始しました'));
    await user.click(screen.getByRole('button', { name: '切断' }));
    await screen.findByRole('button', { name: '接続' });
    expect(screen.queryByRole('alert')).toBeNull();

    await connect();
    expect(recordButton('録画停止')).toBeInTheDocument();
    // The service keeps its registrations while it records: the disconnect
    // drops none, and the connect restores none.
    expect(sourceCalls(host)).toEqual([
      ['source_connect', {}],
      ['source_unregister_all', {}],
      ['source_register', { symbols: ['1301'] }],
      ['source_start', { symbolCount: 1 }],
      ['source_connect', {}],
    ]);
    // Nothing is left saying the connect is under way.
    expect(screen.queryByRole('alert')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('DataCollectionPanel: disconnecting', () => {
  it('unregisters all, then shows the page disconnected, also when that request fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = sourceHost({ registeredSymbols: ['1301'] });
    await renderPage(host);
    await connect();
    await screen.findByText('接続完了 (設定復元済み)');
    const release = held(host, 'source_unregister_all');
    await user.click(screen.getByRole('button', { name: '切断' }));
    await waitFor(() => expect(alertText()).toBe('切断中: 登録銘柄を解除しています...'));
    act(release);
    await screen.findByRole('button', { name: '接続' });
    expect(screen.queryByRole('alert')).toBeNull();

    await connect();
    host.handle('source_unregister_all', failWith('unreachable'));
    await user.click(screen.getByRole('button', { name: '切断' }));
    await screen.findByRole('button', { name: '接続' });
    expect(error).toHaveBeenCalledWith('Failed to unregister all stocks on disconnect:', {
      kind: 'unreachable',
      message: 'boom',
    });
  });
});

describe('DataCollectionPanel: loaded again after its process ended', () => {
  const recordButton = (name: '録画開始' | '録画停止') => screen.getByRole('button', { name });
  // The native side's answer: whether its source's last recording request was a start.
  function reloadedHost(recordingHeld: boolean, afterProcessEnd = true) {
    const host = sourceHost({ registeredSymbols: ['1301', '7203'] }, afterProcessEnd);
    host.handle('source_is_connected', () => recordingHeld);
    return host;
  }

  beforeEach(() => sessionStorage.clear());

  it('takes up the recording the native side holds, and a connect then unregisters nothing', async () => {
    vi.setSystemTime(new Date('2025-01-10T10:00:00'));
    await renderPage(sourceHost({ registeredSymbols: ['1301', '7203'] }));
    await connect();
    await user.click(recordButton('録画開始'));
    await waitFor(() => expect(alertText()).toBe('録画を開始しました'));
    // The page's process ends; five minutes later its page is loaded again.
    cleanup();
    vi.setSystemTime(new Date('2025-01-10T10:05:00'));
    const host = reloadedHost(true);
    await renderPage(host);

    await screen.findByText('ヴァルトム接続中');
    expect(screen.getByTestId('recording-status')).toHaveTextContent('REC');
    // Its clock counts from the start the page before noted (a second or so
    // after 10:00, as the test's clock runs on).
    expect(screen.getByTestId('elapsed')).toHaveTextContent(/^(4分5\d|5分[0-2])秒$/);
    expect(recordButton('録画停止')).toBeEnabled();
    expect(field()).toBeDisabled();
    expect(host.callsOf('source_is_connected')).toEqual([{}]);
    expect(sourceCalls(host)).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(screen.getByTestId('elapsed')).toHaveTextContent(/^(5分5\d|6分[0-2])秒$/);

    // A disconnect and a connect while recording: the service keeps its codes.
    await user.click(screen.getByRole('button', { name: '切断' }));
    await connect();
    expect(recordButton('録画停止')).toBeInTheDocument();
    await user.click(recordButton('録画停止'));
    await waitFor(() => expect(alertText()).toBe('録画を停止しました（保存先に書き出しました）'));
    expect(sourceCalls(host)).toEqual([
      ['source_connect', {}],
      ['source_stop', {}],
    ]);
  });

  it('lets no connect overtake the answer of the native side', async () => {
    const host = reloadedHost(true);
    let answer!: (recording: boolean) => void;
    host.handle('source_is_connected', () => new Promise((resolve) => (answer = resolve)));
    await renderPage(host);
    expect(screen.getByRole('button', { name: '接続中...' })).toBeDisabled();
    act(() => answer(true));
    await screen.findByText('ヴァルトム接続中');
    expect(sourceCalls(host)).toEqual([]);
  });

  it.each([
    { what: 'a held source that is not recording', afterProcessEnd: true, asked: [{}] },
    { what: 'a first start or a reload by the page itself', afterProcessEnd: false, asked: [] },
  ])('shows the page not connected after $what', async ({ afterProcessEnd, asked }) => {
    // The page before it noted a recording; only the native side's word counts.
    rememberRecordingStart(Date.now() - 60_000);
    const host = reloadedHost(!afterProcessEnd, afterProcessEnd);
    await renderPage(host);
    await screen.findByRole('button', { name: '接続' });
    expect(screen.queryByTestId('recording-status')).toBeNull();
    expect(host.callsOf('source_is_connected')).toEqual(asked);

    await connect();
    await screen.findByText('接続完了 (設定復元済み)');
    expect(recordButton('録画開始')).toBeEnabled();
    expect(sourceCalls(host)).toEqual([
      ['source_connect', {}],
      ['source_unregister_all', {}],
      ['source_register', { symbols: ['1301', '7203'] }],
    ]);
  });

  it.each([
    { reloadedAt: '15:30:30', stopsAfter: 30_000 },
    { reloadedAt: '15:31:05', stopsAfter: 0 },
  ])('keeps the 15:31 stop of a recording started at 10:00 when loaded again at $reloadedAt', async (c) => {
    vi.setSystemTime(new Date(`2025-01-10T${c.reloadedAt}`));
    rememberRecordingStart(new Date('2025-01-10T10:00:00').getTime());
    const host = reloadedHost(true);
    await renderPage(host);
    if (c.stopsAfter > 0) {
      await screen.findByTestId('recording-status');
      await act(() => vi.advanceTimersByTimeAsync(c.stopsAfter - 2000));
      expect(host.callsOf('source_stop')).toEqual([]);
      await act(() => vi.advanceTimersByTimeAsync(2000));
    }
    await waitFor(() => expect(alertText()).toBe('15:30 取引時間終了のため録画を自動停止しました'));
    expect(host.callsOf('source_stop')).toEqual([{}]);
    expect(screen.queryByTestId('recording-status')).toBeNull();
  });
});
