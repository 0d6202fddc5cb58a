import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost.ts';
import { stubStockList } from '../test/stockListStub.ts';
import type { SavedDataEntry } from './savedDataGroups.ts';
import { SavedDataList } from './SavedDataList.tsx';

const entry = (filename: string, size = '12.5 KB'): SavedDataEntry => {
  const base = filename.slice(filename.lastIndexOf('/') + 1);
  return { id: filename, filename, stock_name: base.split('_')[0], date: '2025-01-10 15:30:00', size };
};

const RECORDINGS = [
  entry('7203/7203_20250110.jsonl.zst', '1.2 MB'),
  entry('1301/1301_20250110.jsonl.zst'),
  entry('8888/8888_20250109.jsonl.zst'),
  entry('7203/7203_20250109.jsonl.zst'),
  entry('7203/7203_20250109_2.jsonl.zst'),
];

function listHost(initial: SavedDataEntry[] = RECORDINGS) {
  const host = installFakeHost();
  let files = [...initial];
  host.handle('list_saved_data', () => files);
  host.handle('delete_saved_data', ({ filename }) => {
    files = files.filter((f) => f.filename !== filename);
    return null;
  });
  return host;
}

const headers = () => screen.getAllByTestId('day-header').map((h) => h.textContent);
const count = () => screen.getByTestId('saved-count').textContent;

let user: ReturnType<typeof userEvent.setup>;

beforeEach(() => {
  user = userEvent.setup();
  stubStockList();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

async function renderList(host: FakeHost, onSelectData = vi.fn()) {
  render(<SavedDataList onSelectData={onSelectData} />);
  await waitFor(() => expect(host.callsOf('list_saved_data').length).toBeGreaterThan(0));
  await screen.findAllByTestId('day-header');
  return onSelectData;
}

const codeLines = () =>
  screen
    .getAllByRole('button')
    .filter((b) => b.classList.contains('MuiListItemButton-root'))
    .map((b) => b.textContent);

describe('SavedDataList', () => {
  // The test list names 7203 twice: here the later row counts.
  it('groups the recordings by day, newest first with 不明 first, and names the codes', async () => {
    const host = listHost();
    await renderList(host);
    expect(headers()).toEqual(['不明1 銘柄', '2025年1月10日 (金)2 銘柄', '2025年1月9日 (木)2 銘柄']);
    expect(count()).toBe('5 / 5 件');
    await waitFor(() =>
      expect(codeLines()).toEqual([
        '7203トヨタ（重複）12.5 KB',
        '1301極洋12.5 KB',
        '7203トヨタ（重複）1.2 MB',
        '7203トヨタ（重複）12.5 KB',
        '8888888812.5 KB',
      ]),
    );
  });

  it('opens a recording with a click on its line', async () => {
    const host = listHost();
    const onSelectData = await renderList(host);
    await user.click(screen.getByText('極洋'));
    expect(onSelectData).toHaveBeenCalledWith('1301/1301_20250110.jsonl.zst');
  });

  it('filters by code and by day through the fields and clears through the chips', async () => {
    const host = listHost();
    await renderList(host);
    await waitFor(() => expect(screen.getAllByText('トヨタ（重複）').length).toBeGreaterThan(0));

    await user.click(screen.getByRole('combobox', { name: '銘柄' }));
    const codeOptions = (await screen.findAllByRole('option')).map((o) => o.textContent);
    expect(codeOptions).toEqual(['1301 極洋', '7203 トヨタ（重複）', '8888']);
    await user.type(screen.getByRole('combobox', { name: '銘柄' }), 'とよた');
    expect(screen.queryAllByRole('option')).toHaveLength(0);
    await user.clear(screen.getByRole('combobox', { name: '銘柄' }));
    await user.type(screen.getByRole('combobox', { name: '銘柄' }), 'トヨタ');
    await user.click(screen.getByRole('option', { name: '7203 トヨタ（重複）' }));
    expect(count()).toBe('3 / 5 件');

    await user.click(screen.getByRole('combobox', { name: '日付' }));
    const dayOptions = (await screen.findAllByRole('option')).map((o) => o.textContent);
    expect(dayOptions).toEqual(['不明', '2025年1月10日 (金)', '2025年1月9日 (木)']);
    await user.click(screen.getByRole('option', { name: '2025年1月9日 (木)' }));
    expect(count()).toBe('1 / 5 件');
    expect(headers()).toEqual(['2025年1月9日 (木)1 銘柄']);

    const filters = screen.getByTestId('active-filters');
    expect(filters.textContent).toBe('フィルタ:7203 トヨタ（重複）2025年1月9日 (木)すべてクリア');
    const codeChip = within(filters).getByText('7203 トヨタ（重複）').closest('.MuiChip-root') as HTMLElement;
    await user.click(within(codeChip).getByTestId('CancelIcon'));
    expect(count()).toBe('2 / 5 件');
    expect(screen.getByRole('combobox', { name: '銘柄' })).toHaveValue('');

    await user.click(screen.getByText('すべてクリア'));
    expect(count()).toBe('5 / 5 件');
    expect(screen.queryByTestId('active-filters')).toBeNull();
  });

  it('deletes after confirmation and reads the list again; cancelling sends nothing', async () => {
    const host = listHost();
    const onSelectData = await renderList(host);
    const deleteButtonOf = (text: string) =>
      within(screen.getByText(text).closest('li') as HTMLElement).getByRole('button', { name: '削除' });

    await user.click(deleteButtonOf('極洋'));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('データの削除');
    expect(dialog.textContent).toContain('1301 極洋 のデータを削除しますか？');
    expect(dialog.textContent).toContain('ファイル: 1301/1301_20250110.jsonl.zst');
    await user.click(within(dialog).getByRole('button', { name: 'キャンセル' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(host.callsOf('delete_saved_data')).toEqual([]);
    expect(onSelectData).not.toHaveBeenCalled();

    let release!: () => void;
    host.handle('delete_saved_data', () => new Promise((resolve) => (release = () => resolve(null))));
    await user.click(deleteButtonOf('極洋'));
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: '削除' }));
    const busy = within(screen.getByRole('dialog'));
    expect(busy.getByRole('button', { name: '削除中...' })).toBeDisabled();
    expect(busy.getByRole('button', { name: 'キャンセル' })).toBeDisabled();
    host.handle('list_saved_data', () => RECORDINGS.filter((r) => r.stock_name !== '1301'));
    await act(async () => release());
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(host.callsOf('delete_saved_data')).toEqual([{ filename: '1301/1301_20250110.jsonl.zst' }]);
    expect(host.callsOf('list_saved_data')).toHaveLength(2);
    expect(count()).toBe('4 / 4 件');
    expect(onSelectData).not.toHaveBeenCalled();
  });

  it('closes the dialog without a word when the deletion fails and keeps the entry', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = listHost();
    host.handle('delete_saved_data', ({ filename }) => {
      throw `File not found: ${filename}`;
    });
    await renderList(host);
    await user.click(
      within(screen.getAllByText('8888')[0].closest('li') as HTMLElement).getByRole('button', {
        name: '削除',
      }),
    );
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: '削除' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(error).toHaveBeenCalledWith('Failed to delete:', 'File not found: 8888/8888_20250109.jsonl.zst');
    expect(host.callsOf('list_saved_data')).toHaveLength(1);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(count()).toBe('5 / 5 件');
  });

  it('keeps the code filter when its last entry is deleted', async () => {
    const host = listHost();
    await renderList(host);
    await user.click(screen.getByRole('combobox', { name: '銘柄' }));
    await user.click(await screen.findByRole('option', { name: '8888' }));
    await user.click(screen.getByRole('button', { name: '削除' }));
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: '削除' }));
    await screen.findByText('該当するデータが見つかりませんでした。');
    expect(count()).toBe('0 / 4 件');
    expect(screen.getByTestId('active-filters').textContent).toContain('8888');
  });

  it('shows a busy circle while reading, then the empty text when the read fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = installFakeHost();
    let fail!: () => void;
    host.handle(
      'list_saved_data',
      () => new Promise((_resolve, reject) => (fail = () => reject('No such file or directory (os error 2)'))),
    );
    render(<SavedDataList onSelectData={() => {}} />);
    expect(await screen.findByRole('progressbar')).toBeInTheDocument();
    await act(async () => fail());
    await screen.findByText('該当するデータが見つかりませんでした。');
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(error).toHaveBeenCalledWith('Failed to fetch saved data:', 'No such file or directory (os error 2)');
    expect(count()).toBe('0 / 0 件');
  });

  it('shows codes in place of names when the securities list is missing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    stubStockList('', new TypeError('gone'));
    const host = listHost([entry('7203/7203_20250110.jsonl.zst')]);
    await renderList(host);
    await waitFor(() => expect(codeLines()).toEqual(['7203720312.5 KB']));
  });
});
