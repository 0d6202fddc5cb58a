// The terms gate's decisions and the host calls behind them.
import { invokeCommand, isDesktopHost } from '../bridge/hostBridge.ts';
import { exitApp, Store } from '../bridge/hostPlugins.ts';
import { EULA_VERSION } from './eulaContent.ts';

export type EulaStatus = 'loading' | 'needs-consent' | 'accepted';

export const EULA_ACCEPTED_KEY = 'eulaAcceptedVersion';

// Without the host there is nothing to remember acceptance in: the gate opens.
export function initialEulaStatus(): EulaStatus {
  return isDesktopHost() ? 'loading' : 'accepted';
}

// Only the very number of this build's terms counts; "1" or 2 do not.
export function statusForStoredVersion(value: unknown): EulaStatus {
  return value === EULA_VERSION ? 'accepted' : 'needs-consent';
}

export async function readEulaStatus(): Promise<EulaStatus> {
  try {
    const store = await Store.load();
    return statusForStoredVersion(await store.get(EULA_ACCEPTED_KEY));
  } catch (error) {
    console.warn('[eula] failed to read accepted version:', error);
    return 'needs-consent';
  }
}

// Remembers the acceptance and reports it; neither failure holds the user back.
export async function acceptTerms(): Promise<void> {
  try {
    const store = await Store.load();
    await store.set(EULA_ACCEPTED_KEY, EULA_VERSION);
    await store.save();
  } catch (error) {
    console.warn('[eula] failed to persist acceptance:', error);
  }
  invokeCommand('report_eula_accepted', { version: EULA_VERSION }).catch(() => {});
}

export async function declineTerms(): Promise<void> {
  try {
    await exitApp(0);
  } catch {
    window.close();
  }
}
