// Answers the page's fetch of the packaged securities list in component tests.
import { vi } from 'vitest';

export const TEST_STOCK_LIST = [
  '\uFEFFコード,銘柄名,市場・商品区分,33業種コード,33業種区分,17業種コード,17業種区分,規模コード,規模区分',
  '1301,極洋,プライム,0050,水産・農林業,1,食品,-,TOPIX Small 1',
  '130A,Ｖｅｒｉｔａｓ　Ｉｎ　Ｓｉｌｉｃｏ,グロース,3250,医薬品,5,医薬品,-,-',
  '6758,ソニーグループ,プライム,3650,電気機器,9,電機・精密,-,TOPIX Core30',
  '7203,トヨタ自動車,プライム,3700,輸送用機器,6,自動車・輸送機,-,TOPIX Core30',
  '7203,トヨタ（重複）,プライム,3700,輸送用機器,6,自動車・輸送機,-,TOPIX Core30',
  '9999,Café Ünïcode,その他,-,-,-,-,-,-',
  '',
].join('\n');

// Every fetch answers `text`, or fails with `error` when one is given.
export function stubStockList(text: string = TEST_STOCK_LIST, error?: unknown) {
  const fetchMock = vi.fn(async () => {
    if (error !== undefined) throw error;
    return new Response(text, { status: 200 });
  });
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}
