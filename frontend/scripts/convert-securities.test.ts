// @vitest-environment node
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { convertFile, convertSecurities, marketOf, OUTPUT_HEADER, sector33CodeOf } from './convert-securities.mjs';
import { SAMPLE_SOURCE, securitiesSource, writeCodeMapping } from './securitiesList.ts';

const SOURCE_HEADER =
  '\uFEFF日付,コード,銘柄名,市場・商品区分,33業種コード,33業種区分,17業種コード,17業種区分,規模コード,規模区分';

// The exchange's full list, when this checkout sits beside the shared data.
const here = path.dirname(fileURLToPath(import.meta.url));
const FULL_LIST =
  process.env.ZV_SECURITIES_SOURCE || path.resolve(here, '../../../shared/data/listed-securities-2026-02.csv');

const dataLines = (output: string) => output.slice(1).split('\n').slice(1, -1);

describe('convertSecurities', () => {
  it('writes the nine-column list with a byte-order mark and LF line ends, the last line too', () => {
    const output = convertSecurities(fs.readFileSync(SAMPLE_SOURCE, 'utf8'));
    expect(output.startsWith(`\uFEFF${OUTPUT_HEADER}\n`)).toBe(true);
    expect(output.endsWith('\n')).toBe(true);
    expect(output).not.toContain('\r');
    const lines = dataLines(output);
    expect(lines).toContain('1301,極洋,プライム,0050,水産・農林業,1,食品,-,TOPIX Small 1');
    expect(lines).toContain('130A,Ｖｅｒｉｔａｓ　Ｉｎ　Ｓｉｌｉｃｏ,グロース,3250,医薬品,5,医薬品,-,-');
    expect(lines.every((line) => line.split(',').length === 9)).toBe(true);
    expect(lines.every((line) => line.split(',')[7] === '-')).toBe(true);
  });

  it('orders by code in plain character order, equal codes in file order', () => {
    const source = [
      SOURCE_HEADER,
      '20260228,1310,B,プライム（内国株式）,50,水産・農林業,1,食品,6,TOPIX Small 1',
      '20260228,130A,A,グロース（内国株式）,3250,医薬品,5,医薬品,-,-',
      '20260228,13010,P,プライム（内国株式）,50,水産・農林業,1,食品,-,-',
      '20260228,1301,first,プライム（内国株式）,50,水産・農林業,1,食品,-,-',
      '20260228,1301,second,プライム（内国株式）,50,水産・農林業,1,食品,-,-',
    ].join('\n');
    const codesAndNames = dataLines(convertSecurities(source)).map((line) => line.split(',').slice(0, 2).join(' '));
    expect(codesAndNames).toEqual(['1301 first', '1301 second', '13010 P', '130A A', '1310 B']);
  });

  it('reads CRLF line ends, quoted fields and a header in another column order', () => {
    const source = [
      '規模区分,コード,銘柄名,市場・商品区分,33業種コード,33業種区分,17業種コード,17業種区分,規模コード,日付',
      '"TOPIX Core30",7203,"トヨタ自動車",プライム（内国株式）,3700,輸送用機器,6,自動車・輸送機,1,20260228',
      '',
    ].join('\r\n');
    expect(dataLines(convertSecurities(source))).toEqual([
      '7203,トヨタ自動車,プライム,3700,輸送用機器,6,自動車・輸送機,-,TOPIX Core30',
    ]);
  });

  it.each([
    [
      'a field that would need quoting',
      `${SOURCE_HEADER}\n20260228,7203,"トヨタ,自動車",プライム（内国株式）,3700,輸送用機器,6,自動車・輸送機,1,TOPIX Core30\n`,
      /comma/,
    ],
    ['a header without the name column', '日付,コード,市場・商品区分\n20260228,7203,プライム（内国株式）\n', /銘柄名/],
    ['a short line', `${SOURCE_HEADER}\n20260228,7203,トヨタ自動車\n`, /3 fields/],
    [
      'an empty name',
      `${SOURCE_HEADER}\n20260228,7203,,プライム（内国株式）,3700,輸送用機器,6,自動車・輸送機,1,TOPIX Core30\n`,
      /empty/,
    ],
    ['an empty list', '\n\n', /empty/],
  ])('refuses %s', (_case, source, error) => {
    expect(() => convertSecurities(source)).toThrow(error);
  });

  it.each([
    ['プライム（内国株式）', 'プライム'],
    ['プライム（外国株式）', 'プライム'],
    ['スタンダード（内国株式）', 'スタンダード'],
    ['グロース（外国株式）', 'グロース'],
    ['PRO Market', 'TOKYO PRO MARKET'],
    ['ETF・ETN', 'その他'],
    ['REIT・ベンチャーファンド・カントリーファンド・インフラファンド', 'その他'],
    ['出資証券', 'その他'],
  ])('maps the segment %s to %s', (segment, market) => {
    expect(marketOf(segment)).toBe(market);
  });

  it.each([
    ['50', '0050'],
    ['3250', '3250'],
    ['-', '-'],
  ])('writes the 33-sector code %s as %s', (code, written) => {
    expect(sector33CodeOf(code)).toBe(written);
  });

  it.runIf(fs.existsSync(FULL_LIST))('converts the exchange list of February 2026', () => {
    const output = convertSecurities(fs.readFileSync(FULL_LIST, 'utf8'));
    const lines = dataLines(output);
    expect(lines).toHaveLength(4439);
    const codes = lines.map((line) => line.split(',')[0]);
    expect(codes).toEqual([...codes].sort());
    expect(lines[0]).toBe('1301,極洋,プライム,0050,水産・農林業,1,食品,-,TOPIX Small 1');
    expect(lines).toContain('130A,Ｖｅｒｉｔａｓ　Ｉｎ　Ｓｉｌｉｃｏ,グロース,3250,医薬品,5,医薬品,-,-');
    const markets = new Set(lines.map((line) => line.split(',')[2]));
    expect(markets).toEqual(new Set(['プライム', 'スタンダード', 'グロース', 'TOKYO PRO MARKET', 'その他']));
  });
});

describe('packaging the list', () => {
  it('converts a file through the command line entry and refuses text that is not UTF-8', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-securities-'));
    try {
      const output = path.join(dir, 'out', 'code_mapping.csv');
      convertFile(SAMPLE_SOURCE, output);
      expect(fs.readFileSync(output, 'utf8')).toBe(convertSecurities(fs.readFileSync(SAMPLE_SOURCE, 'utf8')));
      const latin1 = path.join(dir, 'latin1.csv');
      fs.writeFileSync(latin1, Buffer.from([0x83, 0x52, 0x81, 0x5b, 0x83, 0x68, 0x0a]));
      expect(() => convertFile(latin1, output)).toThrow(/not UTF-8/);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('takes the sample unless the setting names a list, and refuses a missing one', () => {
    expect(securitiesSource({})).toBe(SAMPLE_SOURCE);
    expect(securitiesSource({ ZV_SECURITIES_SOURCE: '' })).toBe(SAMPLE_SOURCE);
    expect(securitiesSource({ ZV_SECURITIES_SOURCE: '/srv/list.csv' })).toBe('/srv/list.csv');
    expect(() => writeCodeMapping('/nonexistent/list.csv')).toThrow(/does not exist/);
    const file = writeCodeMapping(SAMPLE_SOURCE);
    expect(path.basename(file)).toBe('code_mapping.csv');
    expect(fs.readFileSync(file, 'utf8')).toContain('\n7203,トヨタ自動車,プライム,3700,');
  });
});
