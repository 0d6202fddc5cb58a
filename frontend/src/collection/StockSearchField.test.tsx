import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { StockListEntry } from '../stocks/stockList.ts';
import { StockSearchField } from './StockSearchField.tsx';
import { drawnRows } from './VirtualListbox.tsx';

const manyStocks: StockListEntry[] = Array.from({ length: 500 }, (_, i) => ({
  code: String(1000 + i),
  name: `銘柄${i}`,
}));

describe('drawnRows', () => {
  it('draws the rows in view, the ends of the list and the rows around the highlight', () => {
    const rows = drawnRows(500, 0, -1);
    expect(rows.slice(0, 13)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    expect(rows.slice(-7)).toEqual([493, 494, 495, 496, 497, 498, 499]);
    expect(rows.length).toBeLessThan(30);
    expect(drawnRows(500, 0, 250)).toEqual(expect.arrayContaining([244, 250, 256]));
    expect(drawnRows(500, 36 * 300, -1)).toEqual(expect.arrayContaining([300, 307]));
    expect(drawnRows(3, 0, 1)).toEqual([0, 1, 2]);
    expect(drawnRows(0, 0, -1)).toEqual([]);
  });
});

describe('StockSearchField', () => {
  it('draws only a few rows of a long list', async () => {
    const user = userEvent.setup();
    render(<StockSearchField stocks={manyStocks} disabled={false} onAdd={() => {}} />);
    await user.type(screen.getByRole('combobox'), '1');
    expect(screen.getAllByRole('option').length).toBeLessThan(40);
  });

  it('keeps the state the autocomplete hands its list box off the list element', async () => {
    const error = vi.spyOn(console, 'error');
    try {
      const user = userEvent.setup();
      render(<StockSearchField stocks={manyStocks} disabled={false} onAdd={() => {}} />);
      await user.type(screen.getByRole('combobox'), '1');
      const listbox = screen.getByRole('listbox');
      expect(listbox).not.toHaveAttribute('ownerstate');
      expect(listbox).not.toHaveAttribute('ownerState');
      expect(error).not.toHaveBeenCalled();
    } finally {
      error.mockRestore();
    }
  });

  it('drops typed text that was not confirmed when it loses focus', async () => {
    const user = userEvent.setup();
    const onAdd = vi.fn();
    render(<StockSearchField stocks={manyStocks} disabled={false} onAdd={onAdd} />);
    await user.type(screen.getByRole('combobox'), '72');
    await user.tab();
    expect(screen.getByRole('combobox')).toHaveValue('');
    expect(onAdd).not.toHaveBeenCalled();
  });

  it('reaches every entry with the keyboard, wrapping at both ends', async () => {
    const user = userEvent.setup();
    const onAdd = vi.fn();
    render(<StockSearchField stocks={manyStocks} disabled={false} onAdd={onAdd} />);
    const input = screen.getByRole('combobox');
    await user.type(input, '1');
    await user.keyboard('{ArrowUp}');
    expect(document.getElementById(input.getAttribute('aria-activedescendant')!)).toHaveTextContent('1499銘柄499');
    await user.keyboard('{ArrowDown}');
    expect(document.getElementById(input.getAttribute('aria-activedescendant')!)).toHaveTextContent('1000銘柄0');
    for (let i = 0; i < 40; i++) await user.keyboard('{PageDown}');
    await user.keyboard('{ArrowDown}{ArrowDown}');
    const active = document.getElementById(input.getAttribute('aria-activedescendant')!);
    expect(active).toHaveTextContent('1202銘柄202');
    await user.keyboard('{Enter}');
    expect(onAdd).toHaveBeenCalledWith('1202');
  });
});
