import { renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { stubStockList } from '../test/stockListStub.ts';
import { CODE_MAPPING_PATH, firstNameByCode, parseStockList } from './stockList.ts';
import { useStockList } from './useStockList.ts';

const HEADER = 'コード,銘柄名,市場・商品区分';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('parseStockList', () => {
  it.each([
    ['LF', `\uFEFF${HEADER}\n7203,トヨタ自動車,プライム\n130A,Ｖｅｒｉｔａｓ　Ｉｎ　Ｓｉｌｉｃｏ,グロース\n`],
    ['CRLF', `\uFEFF${HEADER}\r\n7203,トヨタ自動車,プライム\r\n130A,Ｖｅｒｉｔａｓ　Ｉｎ　Ｓｉｌｉｃｏ,グロース\r\n`],
    [
      'no byte-order mark, blank lines',
      `${HEADER}\n\n7203 , トヨタ自動車 ,プライム\n  \n130A,Ｖｅｒｉｔａｓ　Ｉｎ　Ｓｉｌｉｃｏ,グロース`,
    ],
  ])('reads code and name in file order (%s)', (_case, text) => {
    expect(parseStockList(text)).toEqual([
      { code: '7203', name: 'トヨタ自動車' },
      { code: '130A', name: 'Ｖｅｒｉｔａｓ　Ｉｎ　Ｓｉｌｉｃｏ' },
    ]);
  });

  it('finds the columns by their titles, else takes the first two', () => {
    expect(parseStockList('市場,銘柄名,コード\nプライム,トヨタ自動車,7203\n')).toEqual([
      { code: '7203', name: 'トヨタ自動車' },
    ]);
    expect(parseStockList('code,name\n7203,トヨタ自動車\n')).toEqual([{ code: '7203', name: 'トヨタ自動車' }]);
  });

  it('drops lines without a code or a name and keeps duplicates', () => {
    const text = `${HEADER}\n7203\n,名無し\n1301,極洋\n1301,極洋\n`;
    expect(parseStockList(text)).toEqual([
      { code: '1301', name: '極洋' },
      { code: '1301', name: '極洋' },
    ]);
  });

  it.each([[''], ['\n  \n\r\n'], [HEADER]])('gives an empty list for %j', (text) => {
    expect(parseStockList(text)).toEqual([]);
  });

  it('looks names up by the first row of a code', () => {
    const names = firstNameByCode([
      { code: '7203', name: 'first' },
      { code: '7203', name: 'second' },
    ]);
    expect(names.get('7203')).toBe('first');
  });
});

describe('useStockList', () => {
  it('fetches the packaged list from the page origin once and parses it', async () => {
    const fetchMock = stubStockList(`${HEADER}\n7203,トヨタ自動車,プライム\n`);
    const { result } = renderHook(() => useStockList());
    expect(result.current.loading).toBe(true);
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.stocks).toEqual([{ code: '7203', name: 'トヨタ自動車' }]);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock).toHaveBeenCalledWith(CODE_MAPPING_PATH);
    expect(CODE_MAPPING_PATH).toMatch(/code_mapping\.csv$/);
  });

  it('logs a failed load and ends with an empty list', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    stubStockList('', new TypeError('network down'));
    const { result } = renderHook(() => useStockList());
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.stocks).toEqual([]);
    expect(error).toHaveBeenCalledWith('Failed to load stock list:', new TypeError('network down'));
  });
});
