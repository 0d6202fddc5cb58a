// @vitest-environment node
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { checkRecordingName, deleteDataFile, isInside, scanSavedData, sizeText } from './savedData.ts';

let dataDir: string;
beforeEach(() => {
  dataDir = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zv-dev-')), 'data');
});
afterEach(() => fs.rmSync(path.dirname(dataDir), { recursive: true, force: true }));

function put(relative: string, bytes: number | string = 'x') {
  const file = path.join(dataDir, relative);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, typeof bytes === 'number' ? Buffer.alloc(bytes) : bytes);
}

describe('sizeText', () => {
  it.each([
    [0, '0.0 KB'],
    [1280, '1.2 KB'], // exactly 1.25: the tie goes to the even digit
    [1408, '1.4 KB'], // exactly 1.375
    [1433, '1.4 KB'],
    [1434, '1.4 KB'],
    [1485, '1.5 KB'],
    [1048576, '1024.0 KB'],
    [1048577, '1.0 MB'],
    [2621440, '2.5 MB'], // exactly 2.5: stays
    [1625292, '1.5 MB'],
  ])('%i bytes give %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('scanSavedData', () => {
  it('creates a missing data folder and lists nothing', () => {
    expect(scanSavedData(dataDir)).toEqual({ ok: true, value: [] });
    expect(fs.statSync(dataDir).isDirectory()).toBe(true);
  });

  it('lists only zst files of first-level sub-folders that are not timing companions', () => {
    put('7203/7203_20250131.jsonl.zst', 1280);
    put('7203/7203_20250131.timing.zst');
    put('7203/notes.ZST');
    put('7203/notes.txt');
    put('7203/.zst');
    put('misc/plain.zst');
    put('top_20250131.jsonl.zst');
    put('deep/er/6758_20250131.jsonl.zst');
    const result = scanSavedData(dataDir);
    if (!result.ok) throw new Error(result.error);
    const byName = Object.fromEntries(result.value.map((e) => [e.filename, e]));
    expect(Object.keys(byName).sort()).toEqual(['7203/7203_20250131.jsonl.zst', 'misc/plain.zst']);
    expect(byName['7203/7203_20250131.jsonl.zst']).toMatchObject({
      id: '7203/7203_20250131.jsonl.zst',
      stock_name: '7203',
      size: '1.2 KB',
    });
    expect(Object.keys(byName['misc/plain.zst'])).toEqual(['id', 'filename', 'stock_name', 'date', 'size']);
    expect(byName['misc/plain.zst'].stock_name).toBe('plain.zst');
    expect(byName['misc/plain.zst'].date).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  });

  it('reports a data folder that cannot be listed with the I/O error text', () => {
    fs.mkdirSync(path.dirname(dataDir), { recursive: true });
    fs.writeFileSync(dataDir, 'not a folder');
    expect(scanSavedData(dataDir)).toEqual({ ok: false, error: 'Not a directory (os error 20)' });
  });
});

describe('name checks and deletion', () => {
  it.each([
    ['../x.jsonl.zst', 'Invalid file path'],
    ['a..b.jsonl.zst', 'Invalid file path'],
    ['7203/missing.jsonl.zst', 'File not found: 7203/missing.jsonl.zst'],
    ['/etc/hostname', 'Invalid file path'],
  ])('refuses %s with %s', (name, error) => {
    put('7203/7203_20250131.jsonl.zst');
    expect(checkRecordingName(dataDir, name)).toMatchObject({ ok: false, error });
    expect(deleteDataFile(dataDir, name)).toEqual({ ok: false, error });
  });

  it('compares whole path components', () => {
    expect(isInside('/a/data/x', '/a/data')).toBe(true);
    expect(isInside('/a/data2/x', '/a/data')).toBe(false);
    expect(isInside('/a/data/./x', '/a/data/')).toBe(true);
  });

  it('removes a recording with its companion, and one without', () => {
    put('7203/7203_20250131.jsonl.zst');
    put('7203/7203_20250131.timing.zst');
    put('7203/7203_20250203.jsonl.zst');
    expect(deleteDataFile(dataDir, '7203/7203_20250131.jsonl.zst')).toEqual({ ok: true, value: null });
    expect(deleteDataFile(dataDir, '7203/7203_20250203.jsonl.zst')).toEqual({ ok: true, value: null });
    expect(fs.readdirSync(path.join(dataDir, '7203'))).toEqual([]);
  });

  it('fails to delete a folder with the I/O error text', () => {
    put('7203/sub/x.zst');
    const result = deleteDataFile(dataDir, '7203/sub');
    expect(result.ok).toBe(false);
    expect(!result.ok && result.error).toMatch(/^Failed to delete file: .+ \(os error \d+\)$/);
    expect(fs.existsSync(path.join(dataDir, '7203/sub/x.zst'))).toBe(true);
  });
});
