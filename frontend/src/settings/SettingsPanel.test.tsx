import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../test/fakeHost.ts';
import { EulaGate } from '../eula/EulaGate.tsx';
import { SettingsPanel } from './SettingsPanel.tsx';

// The build's update settings, as a test build has them unless a test says otherwise.
const site = vi.hoisted(() => ({ updateCheck: true }));
vi.mock('./updateSite.ts', () => ({
  get UPDATE_CHECK() {
    return site.updateCheck;
  },
  MIN_VERSION_URL: 'http://127.0.0.1:27392/min_version.json',
}));

const SAVE = '設定を保存';
const field = () => screen.getByRole('textbox', { name: '保存ディレクトリ' }) as HTMLInputElement;

async function renderLoaded() {
  render(<SettingsPanel />);
  await waitFor(() => expect(field()).toBeEnabled());
}

describe('SettingsPanel', () => {
  afterEach(() => {
    site.updateCheck = true;
  });

  it.each([
    { build: 'with an update endpoint', updateCheck: true, says: '起動時に新しいバージョンを確認します' },
    { build: 'without an update endpoint', updateCheck: false, says: 'アップデートはパッケージで配布されます' },
  ])('says under the version where updates come from, in a build $build', async ({ updateCheck, says }) => {
    site.updateCheck = updateCheck;
    installFakeHost();
    await renderLoaded();
    await screen.findByText('1.0.0');
    const info = screen.getByText('アプリ情報').parentElement!;
    expect(info).toHaveTextContent(`バージョン1.0.0${says}`);
  });

  it.each([
    ['absent', {}],
    ['empty', { dataDir: '' }],
    ['null', { dataDir: null }],
  ])('shows the default folder under the home folder when dataDir is %s', async (_name, store) => {
    installFakeHost({ store });
    await renderLoaded();
    expect(field().value).toBe('/home/tester/zentrovask/data');
    expect(field().placeholder).toBe('/home/tester/zentrovask/data');
    expect(screen.getByRole('button', { name: SAVE })).toBeDisabled();
    expect(await screen.findByText('1.0.0')).toBeInTheDocument();
  });

  it('stores the folder text unchanged, also an empty one, beside the other keys', async () => {
    const host = installFakeHost({ store: { dataDir: '/rec', eulaAcceptedVersion: 1 } });
    const user = userEvent.setup();
    await renderLoaded();
    expect(field().value).toBe('/rec');
    await user.clear(field());
    await user.click(screen.getByRole('button', { name: SAVE }));
    expect(await screen.findByText('設定を保存しました')).toBeInTheDocument();
    expect(Object.fromEntries(host.store)).toEqual({ dataDir: '', eulaAcceptedVersion: 1 });
    expect(screen.getByRole('button', { name: SAVE })).toBeDisabled();
    await user.type(field(), '  /data x ');
    await user.click(screen.getByRole('button', { name: SAVE }));
    await waitFor(() => expect(host.store.get('dataDir')).toBe('  /data x '));
  });

  it('fills the field from the folder picker without saving', async () => {
    const host = installFakeHost({ store: { dataDir: '/rec' } });
    host.handle('plugin:dialog|open', () => '/picked');
    const user = userEvent.setup();
    await renderLoaded();
    await user.click(screen.getByRole('button', { name: 'フォルダを選択' }));
    await waitFor(() => expect(field().value).toBe('/picked'));
    expect(host.callsOf('plugin:dialog|open')).toEqual([
      { options: { directory: true, multiple: false, defaultPath: '/rec' } },
    ]);
    expect(screen.getByRole('button', { name: SAVE })).toBeEnabled();
    expect(host.callsOf('plugin:store|save')).toEqual([]);
  });

  it('keeps the field when the picker is cancelled and logs a failing picker', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = installFakeHost({ store: { dataDir: '/rec' } });
    host.handle('plugin:dialog|open', () => null);
    const user = userEvent.setup();
    await renderLoaded();
    await user.click(screen.getByRole('button', { name: 'フォルダを選択' }));
    host.handle('plugin:dialog|open', () => {
      throw 'no portal';
    });
    await user.click(screen.getByRole('button', { name: 'フォルダを選択' }));
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to open folder dialog:', 'no portal'));
    expect(field().value).toBe('/rec');
  });

  it('shows the read failure and the browser-mode default without a host', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await renderLoaded();
    expect(field().value).toBe('~/zentrovask/data');
    expect(screen.getByRole('alert')).toHaveTextContent('設定の読み込みに失敗: Error: desktop host is not available');
    expect(screen.getByText('読み込み中...')).toBeInTheDocument();
  });

  it('says once, after the terms, that an unreadable settings file was set aside', async () => {
    // The host refuses the first load with this text and then opens the empty store.
    const notice =
      'settings.json could not be read (it does not hold one JSON object); it was set aside as ' +
      'settings.json.unreadable-20260101T000000Z and the settings start empty';
    const host = installFakeHost();
    let told = false;
    host.handle('plugin:store|load', () => {
      if (told) return 7;
      told = true;
      throw notice;
    });
    const user = userEvent.setup();
    const app = render(
      <EulaGate>
        <SettingsPanel />
      </EulaGate>,
    );
    await user.click(await screen.findByLabelText(/上記の利用規約および免責事項を読み/));
    await user.click(screen.getByRole('button', { name: '同意して利用を開始する' }));
    await waitFor(() => expect(field()).toBeEnabled());
    expect(host.store.get('eulaAcceptedVersion')).toBe(1);
    expect(field().value).toBe('/home/tester/zentrovask/data');
    expect(screen.getByRole('alert')).toHaveTextContent(`設定の読み込みに失敗: ${notice}`);

    await user.type(field(), '2');
    await user.click(screen.getByRole('button', { name: SAVE }));
    await waitFor(() => expect(host.store.get('dataDir')).toBe('/home/tester/zentrovask/data2'));
    app.unmount();
    await renderLoaded();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it("clears a later failure when the first save's 3 s have passed", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const host = installFakeHost({ store: { dataDir: '/rec' } });
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      await renderLoaded();
      await user.type(field(), '2');
      await user.click(screen.getByRole('button', { name: SAVE }));
      await screen.findByText('設定を保存しました');
      host.handle('plugin:store|save', () => {
        throw 'read-only';
      });
      await user.type(field(), '3');
      await user.click(screen.getByRole('button', { name: SAVE }));
      const alert = await screen.findByText('設定の保存に失敗: read-only');
      expect(alert.closest('[role="alert"]')).toHaveClass('MuiAlert-colorError');
      expect(screen.getByRole('button', { name: SAVE })).toBeEnabled();
      await act(async () => {
        vi.advanceTimersByTime(3000);
      });
      expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });
});
