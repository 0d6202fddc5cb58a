import { describe, expect, it } from 'vitest';
import {
  codeChoices,
  codeLabel,
  dateFromFilename,
  dayChoices,
  formatDateLabel,
  groupEntries,
  type SavedDataEntry,
} from './savedDataGroups.ts';

const entry = (filename: string, size = '1.0 KB'): SavedDataEntry => {
  const base = filename.slice(filename.lastIndexOf('/') + 1);
  return { id: filename, filename, stock_name: base.split('_')[0], date: '2000-01-01 00:00:00', size };
};

describe('dateFromFilename', () => {
  it.each([
    ['7203_20250110.jsonl.zst', '2025-01-10'],
    ['7203/7203_20250110.jsonl.zst', '2025-01-10'],
    ['a_b_20241231.x.zst', '2024-12-31'],
    ['7203_20251399.jsonl.zst', '2025-13-99'],
    ['7203_20250110_2.jsonl.zst', '不明'],
    ['7203_202501101.jsonl.zst', '不明'],
    ['7203-20250110.jsonl.zst', '不明'],
    ['7203_２０２５０１１０.jsonl.zst', '不明'],
  ])('%s has the day key %s', (filename, key) => {
    expect(dateFromFilename(filename)).toBe(key);
  });
});

describe('formatDateLabel', () => {
  it.each([
    ['2025-01-10', '2025年1月10日 (金)'],
    ['2025-02-30', '2025年3月2日 (日)'],
    ['2024-02-29', '2024年2月29日 (木)'],
    ['2025-12-31', '2025年12月31日 (水)'],
    ['2025-13-01', '2025-13-01'],
    ['2025-00-10', '2025-00-10'],
    ['2025-01-32', '2025-01-32'],
    ['2025-01-00', '2025-01-00'],
    ['不明', '不明'],
  ])('%s is labelled %s', (key, label) => {
    expect(formatDateLabel(key)).toBe(label);
  });
});

describe('grouping', () => {
  const entries = [
    entry('7203/7203_20250110.jsonl.zst'),
    entry('1301/1301_20250110.jsonl.zst'),
    entry('130A/130A_20250109.jsonl.zst'),
    entry('7203/7203_20250110_2.jsonl.zst'),
    entry('other/7203_20250110.jsonl.zst', '2.0 KB'),
    entry('9984/9984_20241231.jsonl.zst'),
  ];

  it('lists groups newest first with 不明 first, codes by collation inside, ties in reply order', () => {
    const groups = groupEntries(entries, { code: null, day: null }, new Intl.Collator('ja'));
    expect(groups.map((g) => [g.date, g.dateLabel, g.items.map((i) => i.filename)])).toEqual([
      ['不明', '不明', ['7203/7203_20250110_2.jsonl.zst']],
      [
        '2025-01-10',
        '2025年1月10日 (金)',
        ['1301/1301_20250110.jsonl.zst', '7203/7203_20250110.jsonl.zst', 'other/7203_20250110.jsonl.zst'],
      ],
      ['2025-01-09', '2025年1月9日 (木)', ['130A/130A_20250109.jsonl.zst']],
      ['2024-12-31', '2024年12月31日 (火)', ['9984/9984_20241231.jsonl.zst']],
    ]);
  });

  it('keeps only the entries of the code and the day filtered for', () => {
    const byCode = groupEntries(entries, { code: '7203', day: null });
    expect(byCode.map((g) => [g.date, g.items.length])).toEqual([
      ['不明', 1],
      ['2025-01-10', 2],
    ]);
    const both = groupEntries(entries, { code: '7203', day: '2025-01-10' });
    expect(both.flatMap((g) => g.items.map((i) => i.id))).toEqual([
      '7203/7203_20250110.jsonl.zst',
      'other/7203_20250110.jsonl.zst',
    ]);
    expect(groupEntries(entries, { code: '1301', day: '2024-12-31' })).toEqual([]);
  });

  it('offers distinct codes in plain order and distinct days newest first', () => {
    expect(codeChoices(entries)).toEqual(['1301', '130A', '7203', '9984']);
    expect(dayChoices(entries)).toEqual(['不明', '2025-01-10', '2025-01-09', '2024-12-31']);
  });

  it('labels a code with its name when the list has one', () => {
    const names = new Map([['7203', 'トヨタ自動車']]);
    expect(codeLabel('7203', names)).toBe('7203 トヨタ自動車');
    expect(codeLabel('9984', names)).toBe('9984');
  });
});
