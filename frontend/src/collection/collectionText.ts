// Pure helpers of the data collection page: its messages, the order in which
// the stored list is registered, the recording clock and the automatic stop.
import type { CommandError } from '../bridge/hostBridge.ts';
import type { SourceTexts } from '../source/useDataSource.ts';

export const FALLBACK_DISPLAY_NAME = 'データソース';
export const FALLBACK_SYMBOL_UNSUPPORTED_HINT = 'は登録できません';

export const MSG_CONNECTING = '接続中...';
export const MSG_AUTH_FAILED = '認証エラーです。パスワードが正しいか確認してください';
export const MSG_RESTORE_UNREGISTERING = '初期化中: 既存の登録を解除しています...';
export const MSG_RESTORE_DONE = '接続完了 (設定復元済み)';
export const MSG_DISCONNECTING = '切断中: 登録銘柄を解除しています...';
export const MSG_RECORDING_STARTED = '録画を開始しました';
export const MSG_RECORDING_STOPPED = '録画を停止しました（保存先に書き出しました）';
export const MSG_RECORDING_AUTO_STOPPED = '15:30 取引時間終了のため録画を自動停止しました';

// The restore message is cleared after this long, whatever shows by then.
export const RESTORE_MESSAGE_CLEAR_MS = 3000;

export const restoreRegisteringMessage = (count: number) => `初期化中: ${count}件の銘柄を登録しています...`;
export const restoreFailedMessage = (message: string) => `復元エラー: ${message}`;
export const startFailedMessage = (message: string) => `録画開始エラー: ${message}`;
export const stopFailedMessage = (message: string) => `録画停止エラー: ${message}`;

export function displayNameOf(descriptor: SourceTexts | undefined): string {
  return descriptor?.displayName || FALLBACK_DISPLAY_NAME;
}

// The two failures that name the service are hints, not errors: they show as
// info because their text holds no "エラー".
export function connectFailedMessage(error: CommandError, descriptor: SourceTexts | undefined): string {
  switch (error.kind) {
    case 'unreachable':
      return `${displayNameOf(descriptor)}に接続できませんでした。${descriptor?.connectFailedHint ?? ''}`;
    case 'upstream-unreachable':
      return descriptor?.upstreamUnreachableHint || `取得元に接続できませんでした: ${error.message}`;
    case 'auth-failed':
      return MSG_AUTH_FAILED;
    default:
      return `エラー: ${error.message}`;
  }
}

export function registerFailedMessage(code: string, error: CommandError, descriptor: SourceTexts | undefined): string {
  if (error.kind === 'symbol-unsupported') {
    const hint = descriptor?.symbolUnsupportedHint || FALLBACK_SYMBOL_UNSUPPORTED_HINT;
    return `登録エラー: 銘柄コード ${code} ${hint}`;
  }
  return `登録エラー: 銘柄コード ${code} の登録に失敗しました (${error.message})`;
}

export type MessageSeverity = 'error' | 'info';

export function messageSeverity(message: string): MessageSeverity {
  return message.includes('エラー') ? 'error' : 'info';
}

const registrationCollator = new Intl.Collator('ja', { numeric: true });

// Japanese collation with digit runs compared as numbers: "130A" before
// "1301", every three-digits-and-a-letter code before the four-digit ones.
export function sortForRegistration(codes: readonly string[]): string[] {
  return [...codes].sort(registrationCollator.compare);
}

export function formatElapsed(seconds: number): string {
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const secs = seconds % 60;
  if (hours > 0) return `${hours}時間${minutes}分${secs}秒`;
  if (minutes > 0) return `${minutes}分${secs}秒`;
  return `${secs}秒`;
}

// Milliseconds from `now` until 15:31:00.000 local time of the day a
// recording started at `startedAt`, or null when it started at or after that
// moment: no stop is armed then, not even for a later day. A recording that
// started before and is still shown once the moment has passed (the page was
// loaded again meanwhile) is due at once: 0.
export function autoStopDelay(startedAt: Date, now: Date = startedAt): number | null {
  const stopAt = new Date(startedAt.getTime());
  stopAt.setHours(15, 31, 0, 0);
  if (startedAt.getTime() >= stopAt.getTime()) return null;
  return Math.max(0, stopAt.getTime() - now.getTime());
}

// Contains-matching of the add-a-code field: letter case and combining
// accent marks (after canonical decomposition) do not count.
export function foldForSearch(text: string): string {
  return text
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '');
}
