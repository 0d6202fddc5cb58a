import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ReplayFrame } from './recordLine.ts';
import { ConditionMark } from './ConditionMark.tsx';
import { OrderBookPanel } from './OrderBookPanel.tsx';
import { SummaryPanel } from './SummaryPanel.tsx';
import { TickFlowPanel } from './TickFlowPanel.tsx';

const frame = (board: Record<string, unknown>, ms = new Date(2025, 0, 31, 9, 0, 5).getTime()): ReplayFrame => ({
  ms,
  instrument: { symbol: '7203' },
  board,
});

describe('SummaryPanel', () => {
  it('shows a fall in rose with the percentage sign, and the day in its colours', () => {
    render(
      <SummaryPanel
        currentEntry={frame({
          trade: { price: 1970, change: -30, changePercent: -1.5 },
          daily: { open: 2000, high: 2010, low: 1960, previousClose: 2000, volume: 1234567, vwap: 1985.1234 },
          marketCap: 3e12,
        })}
      />,
    );
    const change = screen.getByTestId('change');
    expect(change.textContent).toBe('-30(-1.50%)');
    expect(change).toHaveStyle({ color: 'rgb(251, 113, 133)' });
    expect(screen.getByTestId('last-price').textContent).toBe('1,970');
    const value = (label: string) => screen.getByText(label).nextElementSibling as HTMLElement;
    expect(value('高値')).toHaveStyle({ color: 'rgb(251, 113, 133)' });
    expect(value('安値')).toHaveStyle({ color: 'rgb(52, 211, 153)' });
    expect(value('始値')).toHaveStyle({ color: 'rgb(136, 146, 164)' });
    expect(value('出来高').textContent).toBe('1,234,567');
    expect(value('VWAP').textContent).toBe('1,985.123');
    expect(value('時価総額').textContent).toBe('3,000,000,000,000');
  });

  it.each([
    ['a change without its percentage', { trade: { price: 10, change: 5 } }, '—(—)', 'rgb(100, 116, 139)'],
    ['no change at all', { trade: { price: 10, change: 0, changePercent: 0 } }, '+0(+0.00%)', 'rgb(52, 211, 153)'],
    [
      'a sign that follows the percentage',
      { trade: { change: -1, changePercent: 0.5 } },
      '+-1(+0.50%)',
      'rgb(52, 211, 153)',
    ],
  ])('shows %s', (_name, board, text, color) => {
    render(<SummaryPanel currentEntry={frame(board)} />);
    expect(screen.getByTestId('change').textContent).toBe(text);
    expect(screen.getByTestId('change')).toHaveStyle({ color });
  });

  it('reads "-" everywhere without a frame', () => {
    render(<SummaryPanel currentEntry={null} />);
    expect(screen.getByTestId('last-price').textContent).toBe('-');
    expect(screen.getByTestId('change').textContent).toBe('—(—)');
    expect(screen.getByText('前日終値').nextElementSibling!.textContent).toBe('-');
  });
});

describe('TickFlowPanel', () => {
  const at = (s: number) => new Date(2025, 0, 31, 9, 0, s).getTime();
  const entries = [
    frame({ daily: { volume: 100 }, trade: { price: 10 } }, at(0)),
    frame({ daily: { volume: 300 }, trade: { price: 11, time: '09:00:01' } }, at(1)),
    frame({ daily: { volume: 400 }, trade: { price: 10 } }, at(2)),
  ];

  it('lists the trades newest first with their marks, colours and bars', () => {
    render(<TickFlowPanel entries={entries} currentIndex={2} />);
    const rows = screen.getAllByTestId('tick-row');
    expect(rows.map((r) => r.textContent)).toEqual(['09:00:02▼ 10100', '09:00:01─ 11200']);
    expect(within(rows[0]).getByText('▼ 10')).toHaveStyle({ color: 'rgb(251, 113, 133)' });
    expect(rows[0]).toHaveStyle({ background: 'rgba(251, 113, 133, 0.07)' });
    const bar = (row: HTMLElement) =>
      (row.querySelector(':scope > div:nth-child(2) > div > div') as HTMLElement).style.width;
    expect([bar(rows[0]), bar(rows[1])]).toEqual(['50%', '100%']);
  });

  it('draws only the rows in the list window, each at its place among all 60', () => {
    // 80 trades, one a second from 09:00:01, each 10 more than the last.
    const day = Array.from({ length: 81 }, (_, s) =>
      frame({ daily: { volume: 100 + 10 * s }, trade: { price: 10 } }, at(s)),
    );
    const rowBox = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 180, 40));
    try {
      render(<TickFlowPanel entries={day} currentIndex={80} />);
      const times = () => screen.getAllByTestId('tick-row').map((r) => r.textContent!.slice(0, 8));
      // 528 px show 14 rows of 40 px, the last in part; one more is drawn below.
      expect(times()).toEqual(Array.from({ length: 15 }, (_, i) => `09:01:${String(20 - i).padStart(2, '0')}`));
      const list = screen.getByTestId('tick-list');
      const block = list.firstElementChild as HTMLElement;
      expect(block.style.height).toBe('2400px');
      list.scrollTop = 40 * 50;
      fireEvent.scroll(list);
      // Rows 50 to 59 are the last ten shown (the 60th newest is 09:00:21), one row above them.
      expect(block.style.paddingTop).toBe(`${49 * 40}px`);
      expect(times()).toEqual(Array.from({ length: 11 }, (_, i) => `09:00:${String(31 - i).padStart(2, '0')}`));
    } finally {
      rowBox.mockRestore();
    }
  });

  it('shows "データなし" without trades or without a position', () => {
    const { rerender } = render(<TickFlowPanel entries={entries} currentIndex={0} />);
    expect(screen.getByText('データなし')).toBeInTheDocument();
    rerender(<TickFlowPanel entries={entries} currentIndex={-1} />);
    expect(screen.getByText('データなし')).toBeInTheDocument();
  });
});

describe('ConditionMark', () => {
  it.each([
    ['special', '特', '特別気配'],
    ['caution', '注', '注意気配'],
    ['continuousExecution', '連', '連続約定気配'],
  ])('marks %s', (condition, mark, name) => {
    render(<ConditionMark condition={condition} />);
    expect(screen.getByTitle(name).textContent).toBe(mark);
  });

  it.each([['bogus'], ['toString'], [null]])('shows nothing for %s', (condition) => {
    const { container } = render(<ConditionMark condition={condition} />);
    expect(container.innerHTML).toBe('');
  });
});

describe('OrderBookPanel', () => {
  it('has no rows and shows no text of the grid without a current frame', async () => {
    const { container } = render(<OrderBookPanel currentEntry={null} />);
    await waitFor(() => expect(container.querySelector('.ag-header-cell')).not.toBeNull());
    // The grid puts up its overlays after it has taken the (empty) rows.
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(container.querySelectorAll('.ag-row')).toHaveLength(0);
    expect(screen.getByTestId('order-book').textContent).not.toMatch(/[A-Za-z]/);
  });
});
