import { describe, expect, it } from 'vitest';
import {
  autoStopDelay,
  connectFailedMessage,
  foldForSearch,
  formatElapsed,
  messageSeverity,
  registerFailedMessage,
  sortForRegistration,
} from './collectionText.ts';

const TEXTS = {
  displayName: 'ヴァルトム',
  connectFailedHint: 'ヴァルトムが起動しているか確認してください',
  upstreamUnreachableHint:
    'ヴァルトムは起動していますが、データ取得元に接続できません。取得元が起動・ログイン済みか確認してください',
  symbolUnsupportedHint: 'は登録できません',
};

describe('sortForRegistration', () => {
  it('puts digit runs in numeric order, so three digits and a letter come first', () => {
    expect(sortForRegistration(['7203', '130A', '1301'])).toEqual(['130A', '1301', '7203']);
    expect(sortForRegistration(['9984', '1301', '999A', '13010', '135A', '1332'])).toEqual([
      '135A',
      '999A',
      '1301',
      '1332',
      '9984',
      '13010',
    ]);
  });

  it('leaves the given list as it was', () => {
    const symbols = ['7203', '130A'];
    sortForRegistration(symbols);
    expect(symbols).toEqual(['7203', '130A']);
  });
});

describe('formatElapsed', () => {
  it.each([
    [0, '0秒'],
    [59, '59秒'],
    [60, '1分0秒'],
    [3599, '59分59秒'],
    [3600, '1時間0分0秒'],
    [3725, '1時間2分5秒'],
    [90061, '25時間1分1秒'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe('autoStopDelay', () => {
  // TZ is Asia/Tokyo in the test runs; the times below are local.
  it.each([
    ['09:00:00.000', 6 * 3600_000 + 31 * 60_000],
    ['15:30:59.000', 1000],
    ['15:30:59.999', 1],
    ['15:31:00.000', null],
    ['23:59:00.000', null],
  ])('from %s waits %s ms', (time, delay) => {
    expect(autoStopDelay(new Date(`2025-01-10T${time}`))).toBe(delay);
  });

  // A recording taken up again later (its page was loaded again) keeps the
  // stop of the day it started on.
  it.each([
    ['2025-01-10T10:00:00', '2025-01-10T15:30:30', 30_000],
    ['2025-01-10T10:00:00', '2025-01-10T15:31:05', 0],
    ['2025-01-09T10:00:00', '2025-01-10T09:00:00', 0],
    ['2025-01-10T15:31:00', '2025-01-10T15:40:00', null],
    ['2025-01-09T16:00:00', '2025-01-10T10:00:00', null],
  ])('started %s, now %s: waits %s ms', (started, now, delay) => {
    expect(autoStopDelay(new Date(started), new Date(now))).toBe(delay);
  });
});

describe('messages', () => {
  it.each([
    ['unreachable', TEXTS, 'ヴァルトムに接続できませんでした。ヴァルトムが起動しているか確認してください'],
    ['unreachable', undefined, 'データソースに接続できませんでした。'],
    ['upstream-unreachable', TEXTS, TEXTS.upstreamUnreachableHint],
    ['upstream-unreachable', undefined, '取得元に接続できませんでした: boom'],
    ['auth-failed', TEXTS, '認証エラーです。パスワードが正しいか確認してください'],
    ['other', TEXTS, 'エラー: boom'],
    ['symbol-unsupported', TEXTS, 'エラー: boom'],
  ])('a connect failing with %s reads its message', (kind, texts, message) => {
    expect(connectFailedMessage({ kind, message: 'boom' }, texts)).toBe(message);
  });

  it.each([
    ['symbol-unsupported', TEXTS, '登録エラー: 銘柄コード 9999 は登録できません'],
    [
      'symbol-unsupported',
      { ...TEXTS, symbolUnsupportedHint: 'は未対応です' },
      '登録エラー: 銘柄コード 9999 は未対応です',
    ],
    ['symbol-unsupported', undefined, '登録エラー: 銘柄コード 9999 は登録できません'],
    ['unreachable', TEXTS, '登録エラー: 銘柄コード 9999 の登録に失敗しました (boom)'],
  ])('a registration failing with %s reads its message', (kind, texts, message) => {
    expect(registerFailedMessage('9999', { kind, message: 'boom' }, texts)).toBe(message);
  });

  it.each([
    ['認証エラーです。パスワードが正しいか確認してください', 'error'],
    ['復元エラー: x', 'error'],
    ['ヴァルトムに接続できませんでした。ヴァルトムが起動しているか確認してください', 'info'],
    ['接続完了 (設定復元済み)', 'info'],
  ])('%s shows with severity %s', (message, severity) => {
    expect(messageSeverity(message)).toBe(severity);
  });
});

describe('foldForSearch', () => {
  it('ignores letter case and combining accents, also of full-width letters', () => {
    expect(foldForSearch('Café Ü')).toBe('cafe u');
    expect(foldForSearch('Ｖｅｒｉｔａｓ')).toBe('ｖｅｒｉｔａｓ');
    expect(foldForSearch(' トヨタ ')).toBe(' トヨタ ');
  });
});
