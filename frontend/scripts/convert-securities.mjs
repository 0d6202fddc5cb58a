#!/usr/bin/env node
// Turns the exchange's published list of listed securities (its CSV form:
// date, code, name, market segment, 33-sector code and name, 17-sector code
// and name, size code and class) into the list the front end packages as
// "code_mapping": nine columns, UTF-8 with a byte-order mark, LF line ends,
// ordered by code.
//
//   node scripts/convert-securities.mjs <exchange list.csv> <code_mapping.csv>
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const OUTPUT_HEADER =
  'コード,銘柄名,市場・商品区分,33業種コード,33業種区分,17業種コード,17業種区分,規模コード,規模区分';

// The columns of the exchange's list that the packaged list is made from.
const SOURCE_COLUMNS = {
  code: 'コード',
  name: '銘柄名',
  market: '市場・商品区分',
  sector33Code: '33業種コード',
  sector33Name: '33業種区分',
  sector17Code: '17業種コード',
  sector17Name: '17業種区分',
  sizeName: '規模区分',
};

// The exchange names its segments "プライム（内国株式）", "グロース（外国株式）" and
// so on; the packaged list keeps the market alone. Everything that is not a
// share market of its own (ETF・ETN, REIT…, 出資証券) is "その他".
const MARKET_PREFIXES = [
  ['プライム', 'プライム'],
  ['スタンダード', 'スタンダード'],
  ['グロース', 'グロース'],
  ['PRO Market', 'TOKYO PRO MARKET'],
  ['TOKYO PRO MARKET', 'TOKYO PRO MARKET'],
];

export function marketOf(segment) {
  for (const [prefix, market] of MARKET_PREFIXES) {
    if (segment.startsWith(prefix)) return market;
  }
  return 'その他';
}

// The exchange writes the 33-sector code without leading zeros ("50"); the
// packaged list always has four digits ("0050"). "-" stays as it is.
export function sector33CodeOf(code) {
  return /^[0-9]{1,4}$/.test(code) ? code.padStart(4, '0') : code;
}

// RFC 4180 records: quoted fields may hold commas, quotes and line breaks.
export function parseCsv(text) {
  const records = [];
  let record = [];
  let field = '';
  let quoted = false;
  let i = 0;
  const endField = () => {
    record.push(field);
    field = '';
  };
  const endRecord = () => {
    endField();
    records.push(record);
    record = [];
  };
  while (i < text.length) {
    const c = text[i];
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i += 2;
          continue;
        }
        quoted = false;
      } else {
        field += c;
      }
      i += 1;
      continue;
    }
    if (c === '"' && field === '') quoted = true;
    else if (c === ',') endField();
    else if (c === '\r' && text[i + 1] === '\n') {
      endRecord();
      i += 1;
    } else if (c === '\n' || c === '\r') endRecord();
    else field += c;
    i += 1;
  }
  if (quoted) throw new Error('unterminated quoted field at the end of the list');
  if (field !== '' || record.length > 0) endRecord();
  return records;
}

// The packaged list has no quoting: a field must not need it.
function checkPlainField(value, line) {
  if (/[,"\r\n]/.test(value)) {
    throw new Error(`line ${line}: field ${JSON.stringify(value)} holds a comma, quote or line break`);
  }
  return value;
}

// Plain character order (UTF-16 code units); equal codes keep their order.
function byCode(a, b) {
  if (a[0] < b[0]) return -1;
  if (a[0] > b[0]) return 1;
  return 0;
}

export function convertSecurities(sourceText) {
  const text = sourceText.startsWith('\uFEFF') ? sourceText.slice(1) : sourceText;
  const records = parseCsv(text).filter((r) => !(r.length === 1 && r[0].trim() === ''));
  if (records.length === 0) throw new Error('the list is empty');

  const header = records[0].map((f) => f.trim());
  const column = {};
  for (const [key, title] of Object.entries(SOURCE_COLUMNS)) {
    const index = header.indexOf(title);
    if (index < 0) throw new Error(`the header has no column "${title}"`);
    column[key] = index;
  }

  const rows = records.slice(1).map((record, i) => {
    const line = i + 2;
    if (record.length !== header.length) {
      throw new Error(`line ${line}: ${record.length} fields where the header has ${header.length}`);
    }
    const get = (key) => checkPlainField(record[column[key]].trim(), line);
    const code = get('code');
    const name = get('name');
    if (code === '' || name === '') throw new Error(`line ${line}: empty code or name`);
    return [
      code,
      name,
      marketOf(get('market')),
      sector33CodeOf(get('sector33Code')),
      get('sector33Name'),
      get('sector17Code'),
      get('sector17Name'),
      '-',
      get('sizeName'),
    ];
  });
  rows.sort(byCode);
  return `\uFEFF${[OUTPUT_HEADER, ...rows.map((r) => r.join(','))].join('\n')}\n`;
}

// The list must be UTF-8: anything else would turn names into replacement characters.
export function readUtf8(sourcePath) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(fs.readFileSync(sourcePath));
  } catch (error) {
    if (error instanceof TypeError) throw new Error(`${sourcePath} is not UTF-8 text`, { cause: error });
    throw error;
  }
}

// Writes through a temporary file, so a reader never sees half a list.
export function convertFile(sourcePath, outputPath) {
  const output = convertSecurities(readUtf8(sourcePath));
  fs.mkdirSync(path.dirname(outputPath), { recursive: true });
  const temporary = `${outputPath}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, output);
  fs.renameSync(temporary, outputPath);
  return output;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [source, output] = process.argv.slice(2);
  if (!source || !output) {
    console.error('usage: node scripts/convert-securities.mjs <exchange list.csv> <code_mapping.csv>');
    process.exit(2);
  }
  try {
    const text = convertFile(source, output);
    console.log(`${output}: ${text.split('\n').length - 2} securities`);
  } catch (error) {
    console.error(`convert-securities: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  }
}
