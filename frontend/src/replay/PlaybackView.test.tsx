import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost.ts';
import { PlaybackView } from './PlaybackView.tsx';

// The market views have their own tests; here they only show what they get.
vi.mock('../market/OrderBookPanel.tsx', () => ({
  OrderBookPanel: ({ currentEntry }: { currentEntry: { ms: number } | null }) => (
    <div data-testid="book-frame">{currentEntry ? currentEntry.ms : 'none'}</div>
  ),
}));
vi.mock('../market/SummaryPanel.tsx', () => ({ SummaryPanel: () => null }));
vi.mock('../market/TickFlowPanel.tsx', () => ({
  TickFlowPanel: ({ currentIndex }: { currentIndex: number }) => <div data-testid="tick-index">{currentIndex}</div>,
}));
vi.mock('../market/MinuteChart.tsx', () => ({ MinuteChart: () => null }));

const at = (h: number, m = 0, s = 0, ms = 0) => new Date(2025, 0, 31, h, m, s, ms).getTime();
const header = JSON.stringify({ t: 'h', instrument: { symbol: '7203', name: 'トヨタ自動車', exchange: '東証' } });
const frame = (ms: number) => JSON.stringify({ t: 'f', ms, board: {} });

afterEach(() => {
  vi.useRealTimers();
});

async function openView(host: FakeHost, filename = '7203/a.jsonl.zst') {
  host.handle('load_data_stream', () => null);
  const view = render(<PlaybackView filename={filename} onBack={() => {}} />);
  await waitFor(() => expect(host.callsOf('load_data_stream')).toEqual([{ filename }]));
  return view;
}

async function openLoaded(lines: string[]) {
  const host = installFakeHost();
  const view = await openView(host);
  act(() => {
    host.emit('playback-data-chunk', lines);
    host.emit('playback-complete', null);
  });
  await screen.findByTestId('replay');
  return { host, view };
}

const clock = () => screen.getByTestId('replay-clock').textContent;
const counter = () => screen.getByTestId('frame-counter').textContent;
const key = (k: string, code = '') => act(() => void fireEvent.keyDown(window, { key: k, code }));
const playButton = () => screen.getByRole('button', { name: /^(再生|一時停止)$/ });

describe('faces', () => {
  it('shows the indicator, then percentages, then the replay at the last frame of the first second', async () => {
    const host = installFakeHost();
    await openView(host);
    const indicator = screen.getByTestId('replay-loading');
    expect(indicator.textContent).toBe('');
    act(() => host.emit('playback-progress', 37));
    expect(screen.getByTestId('replay-loading').textContent).toBe('37%');
    act(() => {
      host.emit('playback-data-chunk', [header, frame(at(9, 0, 1)), frame(at(9, 0, 0, 500)), frame(at(9, 0, 0, 100))]);
      host.emit('playback-complete', null);
    });
    await screen.findByTestId('replay');
    expect(clock()).toBe('09:00:00');
    expect(counter()).toBe('2 / 3');
    expect(screen.getByTestId('book-frame').textContent).toBe(String(at(9, 0, 0, 500)));
    expect(screen.getByTestId('instrument-name').textContent).toBe('トヨタ自動車');
  });

  it.each([
    [
      'a rejected call',
      (host: FakeHost) =>
        host.handle('load_data_stream', () => {
          throw 'File not found: x.zst';
        }),
      null,
      'File not found: x.zst',
    ],
    ['a stream error after chunks', () => {}, 'incomplete frame', 'incomplete frame'],
  ])('shows only the error text after %s', async (_name, prepare, streamError, text) => {
    const host = installFakeHost();
    host.handle('load_data_stream', () => null);
    prepare(host);
    render(<PlaybackView filename="x.zst" onBack={() => {}} />);
    await waitFor(() => expect(host.callsOf('load_data_stream')).toHaveLength(1));
    act(() => {
      host.emit('playback-data-chunk', [header, frame(at(9))]);
      if (streamError) host.emit('playback-error', streamError);
    });
    expect((await screen.findByTestId('replay-error')).textContent).toBe(text);
    expect(screen.queryByTestId('replay')).toBeNull();
  });

  it('replays a recording without frames from 08:00 with nothing to show', async () => {
    await openLoaded([header]);
    expect(screen.getByTestId('instrument-name').textContent).toBe('読み込み中...');
    expect(screen.getByTestId('instrument-symbol').textContent).toBe('-');
    expect(screen.getByTestId('instrument-exchange').textContent).toBe('-');
    expect(counter()).toBe('– / 0');
    expect(clock()).toBe('08:00:00');
    expect(screen.getByRole('button', { name: '1コマ戻る (,)' })).toBeDisabled();
    expect(screen.getByRole('button', { name: '1コマ進む (.)' })).toBeDisabled();
    expect(screen.getByRole('button', { name: '1分戻る' })).toBeDisabled();
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    fireEvent.click(playButton());
    act(() => vi.advanceTimersByTime(1000));
    expect(clock()).toBe('08:00:01');
  });

  it('shows an empty symbol chip for frames without a header', async () => {
    await openLoaded([frame(at(9))]);
    expect(screen.getByTestId('instrument-name').textContent).toBe('読み込み中...');
    expect(screen.getByTestId('instrument-symbol').textContent).toBe('');
  });
});

describe('clock', () => {
  it('advances by the real time elapsed times the speed, late ticks included', async () => {
    await openLoaded([header, frame(at(9)), frame(at(9, 1)), frame(at(9, 2))]);
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    fireEvent.click(screen.getByRole('button', { name: '60x' }));
    fireEvent.click(playButton());
    act(() => vi.advanceTimersByTime(1000));
    expect(clock()).toBe('09:01:00');
    expect(counter()).toBe('2 / 3');
    fireEvent.click(screen.getByRole('button', { name: '10x' }));
    act(() => {
      vi.setSystemTime(Date.now() + 300);
      vi.advanceTimersByTime(100);
    });
    expect(clock()).toBe('09:01:04');
  });

  it('stops at 15:30 exactly, and again at the first tick when played from there', async () => {
    await openLoaded([header, frame(at(9)), frame(at(15, 29, 58))]);
    key('End', 'End');
    expect(clock()).toBe('15:29:58');
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    fireEvent.click(screen.getByRole('button', { name: '60x' }));
    fireEvent.click(playButton());
    expect(playButton()).toHaveAccessibleName('一時停止');
    act(() => vi.advanceTimersByTime(100));
    expect(clock()).toBe('15:30:00');
    expect(playButton()).toHaveAccessibleName('再生');
    expect(screen.getByRole('button', { name: '1分進む' })).toBeDisabled();
    fireEvent.click(playButton());
    act(() => vi.advanceTimersByTime(100));
    expect(playButton()).toHaveAccessibleName('再生');
    expect(clock()).toBe('15:30:00');
  });
});

describe('keys and buttons', () => {
  const lines = [header, frame(at(9)), frame(at(9, 0, 0, 300)), frame(at(9, 0, 0, 600)), frame(at(10))];

  it('steps frames within one second, stopping the clock, and jumps to the ends', async () => {
    await openLoaded(lines);
    expect(counter()).toBe('3 / 4');
    key(' ', 'Space');
    expect(playButton()).toHaveAccessibleName('一時停止');
    key(',', 'Comma');
    expect(playButton()).toHaveAccessibleName('再生');
    expect(counter()).toBe('2 / 4');
    key(',', 'Comma');
    key(',', 'Comma');
    expect(counter()).toBe('1 / 4');
    expect(screen.getByRole('button', { name: '1コマ戻る (,)' })).toBeDisabled();
    key('End', 'End');
    expect([counter(), clock()]).toEqual(['4 / 4', '10:00:00']);
    expect(screen.getByRole('button', { name: '1コマ進む (.)' })).toBeDisabled();
    key('Home', 'Home');
    key('.', 'Period');
    expect(counter()).toBe('2 / 4');
  });

  it('seeks with the arrows and the minute buttons while playing, bounded by the session', async () => {
    await openLoaded(lines);
    key(' ', 'Space');
    key('ArrowLeft', 'ArrowLeft');
    expect(clock()).toBe('08:59:50');
    expect(counter()).toBe('1 / 4');
    fireEvent.click(screen.getByRole('button', { name: '1分進む' }));
    expect(clock()).toBe('09:00:50');
    expect(playButton()).toHaveAccessibleName('一時停止');
    const minuteBack = screen.getByRole('button', { name: '1分戻る' });
    for (let i = 0; i < 61; i++) fireEvent.click(minuteBack);
    expect(clock()).toBe('08:00:00');
    expect(minuteBack).toBeDisabled();
    key('ArrowRight', 'ArrowRight');
    expect(clock()).toBe('08:00:10');
  });

  it('changes speed by digits and steps, and ignores keys under the help except "?"', async () => {
    await openLoaded(lines);
    const pressed = () => screen.getAllByRole('button', { pressed: true }).map((b) => b.textContent);
    key('5', 'Digit5');
    expect(pressed()).toEqual(['5x']);
    key('=', 'Equal');
    expect(pressed()).toEqual(['10x']);
    key('-', 'Minus');
    key('-', 'Minus');
    key('-', 'Minus');
    key('-', 'Minus');
    expect(pressed()).toEqual(['1x']);
    fireEvent.click(screen.getByRole('button', { name: '60x' }));
    key('+', 'Equal');
    expect(pressed()).toEqual(['60x']);
    fireEvent.click(screen.getByRole('button', { name: '60x' }));
    expect(pressed()).toEqual(['60x']);

    key('?', 'Slash');
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('キーボードショートカット');
    expect(dialog.textContent).toContain('速度を1段階 上げ / 下げ');
    key(' ', 'Space');
    key('1', 'Digit1');
    key('?', 'Slash');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(playButton()).toHaveAccessibleName('再生');
    expect(pressed()).toEqual(['60x']);
  });

  it('stops listening when left', async () => {
    const { host, view } = await openLoaded(lines);
    view.unmount();
    expect(() => host.emit('playback-complete', null)).not.toThrow();
    fireEvent.keyDown(window, { key: '?', code: 'Slash' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
