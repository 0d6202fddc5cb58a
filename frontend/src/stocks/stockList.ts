// The packaged list of listed securities ("code_mapping"), read as code and
// name pairs. The build stores it under assets/ with a hashed name; this is
// the path the page fetches it from.
import codeMappingUrl from 'virtual:code-mapping.csv?url';

export const CODE_MAPPING_PATH: string = codeMappingUrl;

export interface StockListEntry {
  code: string;
  name: string;
}

const CODE_TITLE = 'コード';
const NAME_TITLE = '銘柄名';

// The header names the code and name columns; without those titles the
// first two columns are taken. No quoting: every comma separates fields.
export function parseStockList(text: string): StockListEntry[] {
  const lines = text.split('\n').filter((line) => line.trim() !== '');
  if (lines.length === 0) return [];

  const header = lines[0]
    .replace(/^\uFEFF/, '')
    .split(',')
    .map((field) => field.trim());
  const codeColumn = header.indexOf(CODE_TITLE) >= 0 ? header.indexOf(CODE_TITLE) : 0;
  const nameColumn = header.indexOf(NAME_TITLE) >= 0 ? header.indexOf(NAME_TITLE) : 1;

  const entries: StockListEntry[] = [];
  for (const line of lines.slice(1)) {
    const fields = line.split(',');
    const code = (fields[codeColumn] ?? '').trim();
    const name = (fields[nameColumn] ?? '').trim();
    if (code !== '' && name !== '') entries.push({ code, name });
  }
  return entries;
}

// Code to name; when a code is listed twice, the first row's name counts.
export function firstNameByCode(stocks: readonly StockListEntry[]): Map<string, string> {
  const names = new Map<string, string>();
  for (const { code, name } of stocks) {
    if (!names.has(code)) names.set(code, name);
  }
  return names;
}
