// Pure helpers of the saved data page: the day of a recording from its file
// name, the day's label, the filters' choices, and the grouping by day.
import type { SavedDataEntry } from '../bridge/savedDataEntry';

export type { SavedDataEntry };

export const UNKNOWN_DAY = '不明';

const DAY_IN_NAME = /_([0-9]{4})([0-9]{2})([0-9]{2})\./;

// "_", eight ASCII digits and "." give the day key "YYYY-MM-DD"; the digits
// are not checked for a valid date.
export function dateFromFilename(filename: string): string {
  const match = DAY_IN_NAME.exec(filename);
  return match ? `${match[1]}-${match[2]}-${match[3]}` : UNKNOWN_DAY;
}

const WEEKDAYS = ['日', '月', '火', '水', '木', '金', '土'];

// A day past the end of its month rolls over into the next one; a month
// outside 01–12 or a day outside 01–31 cannot be read and shows the key.
export function formatDateLabel(key: string): string {
  const match = /^([0-9]{4})-([0-9]{2})-([0-9]{2})$/.exec(key);
  if (!match) return key;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (month < 1 || month > 12 || day < 1 || day > 31) return key;
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month - 1, day);
  date.setHours(0, 0, 0, 0);
  return `${date.getFullYear()}年${date.getMonth() + 1}月${date.getDate()}日 (${WEEKDAYS[date.getDay()]})`;
}

export interface DayGroup {
  date: string;
  dateLabel: string;
  items: SavedDataEntry[];
}

export interface Filters {
  code: string | null;
  day: string | null;
}

// Plain character order (UTF-16 code units).
const plainOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function codeChoices(entries: readonly SavedDataEntry[]): string[] {
  return [...new Set(entries.map((entry) => entry.stock_name))].sort(plainOrder);
}

// Newest first; "不明" sorts after the digits and so comes before every date.
export function dayChoices(entries: readonly SavedDataEntry[]): string[] {
  return [...new Set(entries.map((entry) => dateFromFilename(entry.filename)))].sort(plainOrder).reverse();
}

export function passesFilters(entry: SavedDataEntry, filters: Filters): boolean {
  if (filters.code !== null && entry.stock_name !== filters.code) return false;
  if (filters.day !== null && dateFromFilename(entry.filename) !== filters.day) return false;
  return true;
}

// The entries that pass, grouped by day: groups newest first ("不明" first of
// all), inside a group by code in the locale's collation, ties in reply order.
export function groupEntries(
  entries: readonly SavedDataEntry[],
  filters: Filters,
  collator: Intl.Collator = new Intl.Collator(),
): DayGroup[] {
  const byDay = new Map<string, SavedDataEntry[]>();
  for (const entry of entries) {
    if (!passesFilters(entry, filters)) continue;
    const day = dateFromFilename(entry.filename);
    const items = byDay.get(day);
    if (items) items.push(entry);
    else byDay.set(day, [entry]);
  }
  return [...byDay.keys()]
    .sort(plainOrder)
    .reverse()
    .map((day) => ({
      date: day,
      dateLabel: formatDateLabel(day),
      items: byDay.get(day)!.sort((a, b) => collator.compare(a.stock_name, b.stock_name)),
    }));
}

// "7203 トヨタ自動車" when the securities list knows the code, else the code.
export function codeLabel(code: string, names: ReadonlyMap<string, string>): string {
  const name = names.get(code);
  return name === undefined ? code : `${code} ${name}`;
}
