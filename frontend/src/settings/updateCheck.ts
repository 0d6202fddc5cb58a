// The start-up update check: the host's updater, the application version and
// the maker's minimum-version manifest, asked side by side.
import { checkForUpdate, getVersion, type UpdateInfo } from '../bridge/hostPlugins.ts';
import { MIN_VERSION_URL } from './updateSite.ts';
import { isVersionBelow } from './version.ts';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'error';

export interface CheckOutcome {
  status: 'idle' | 'available' | 'error';
  update: UpdateInfo | null;
  mandatory: boolean;
  message: string | null;
}

// The check as the user sees it ends within this, as the host's own check
// does: a site that takes a request and never answers it (or answers with
// interim replies only) must not keep the dialog up.
export const UPDATE_CHECK_TIMEOUT_MS = 10_000;
export const CHECK_TIMED_OUT = `the update check did not end within ${UPDATE_CHECK_TIMEOUT_MS / 1000} s`;

export const SUPPORT_ENDED_NO_RELEASE =
  '現在のバージョンはサポートが終了していますが、利用可能な新しいバージョンが見つかりませんでした。サポートにお問い合わせください。';
export const checkFailedText = (error: unknown) => `アップデートの確認に失敗しました: ${String(error)}`;
export const installFailedText = (error: unknown) => `アップデート中にエラーが発生しました: ${String(error)}`;
// The new version was installed but did not start: the host put the running
// version back in its place, and it goes on running.
export const restartFailedText = (error: unknown) =>
  `新しいバージョンが起動しなかったため、アップデートを取り消しました。このバージョンのままお使いいただけます。理由: ${String(error)}`;

export interface UpdateCheckDeps {
  check: () => Promise<UpdateInfo | null>;
  version: () => Promise<string>;
  // Given up, through the signal, once the check's time is spent.
  manifest: (signal: AbortSignal) => Promise<unknown>;
}

// Any failure of the request or of its JSON means no manifest; so does a
// build without a manifest address, which asks nothing.
export async function fetchMinVersionManifest(url: string, signal?: AbortSignal): Promise<unknown> {
  if (!url) return null;
  try {
    const response = await fetch(url, { cache: 'no-store', signal });
    if (!response.ok) return null;
    return await response.json();
  } catch {
    return null;
  }
}

export const defaultUpdateCheckDeps: UpdateCheckDeps = {
  check: checkForUpdate,
  version: getVersion,
  manifest: (signal) => fetchMinVersionManifest(MIN_VERSION_URL, signal),
};

function minimumOf(manifest: unknown): unknown {
  if (typeof manifest !== 'object' || manifest === null) return undefined;
  return (manifest as Record<string, unknown>).min_version;
}

// Runs the three parts side by side and decides once all have ended, or once
// the time is spent: a part that has not answered by then fails with
// CHECK_TIMED_OUT (a manifest that has not come counts as none).
export async function runUpdateCheck(deps: UpdateCheckDeps = defaultUpdateCheckDeps): Promise<CheckOutcome> {
  const giveUp = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const spent = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => {
      giveUp.abort();
      reject(new Error(CHECK_TIMED_OUT));
    }, UPDATE_CHECK_TIMEOUT_MS);
  });
  const bound = <T>(part: () => Promise<T>) => Promise.race([Promise.resolve().then(part), spent]);
  const [checked, version, manifest] = await Promise.allSettled([
    bound(deps.check),
    bound(deps.version),
    bound(() => deps.manifest(giveUp.signal)),
  ]);
  clearTimeout(timer);
  try {
    if (checked.status === 'rejected') throw checked.reason;
    if (version.status === 'rejected') throw version.reason;
    const minimum = manifest.status === 'fulfilled' ? minimumOf(manifest.value) : undefined;
    let mandatory = false;
    if (minimum !== undefined && minimum !== null) {
      if (typeof minimum !== 'string') throw new TypeError(`min_version is not a text: ${JSON.stringify(minimum)}`);
      mandatory = isVersionBelow(version.value, minimum);
    }
    if (checked.value) return { status: 'available', update: checked.value, mandatory, message: null };
    if (mandatory) return { status: 'error', update: null, mandatory: true, message: SUPPORT_ENDED_NO_RELEASE };
    return { status: 'idle', update: null, mandatory: false, message: null };
  } catch (error) {
    console.error('Failed to check for updates:', error);
    return { status: 'error', update: null, mandatory: false, message: checkFailedText(error) };
  }
}
