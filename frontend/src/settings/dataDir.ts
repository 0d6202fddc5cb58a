// The data folder setting "dataDir" of "settings.json".
import { isDesktopHost } from '../bridge/hostBridge.ts';
import { homeDir, Store } from '../bridge/hostPlugins.ts';

export const DATA_DIR_KEY = 'dataDir';

// The native side's default is ~/zentrovask/data; the page shows the same
// folder, spelled out from the host's home folder where it can.
export const DATA_DIR_UNDER_HOME = 'zentrovask/data';
export const HOME_RELATIVE_DATA_DIR = `~/${DATA_DIR_UNDER_HOME}`;

export function joinHome(home: string): string {
  const trimmed = home.replace(/\/+$/, '');
  return `${trimmed}/${DATA_DIR_UNDER_HOME}`;
}

export async function defaultDataDir(): Promise<string> {
  if (!isDesktopHost()) return HOME_RELATIVE_DATA_DIR;
  try {
    return joinHome(await homeDir());
  } catch (error) {
    console.error('Failed to get home folder:', error);
    return HOME_RELATIVE_DATA_DIR;
  }
}

// A stored folder is used when it is a non-empty text, as the native side reads it.
export function folderFromStored(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

export async function readDataDir(fallback: string): Promise<string> {
  const store = await Store.load();
  return folderFromStored(await store.get(DATA_DIR_KEY), fallback);
}

// Stored as typed: not trimmed, not checked, an empty text stays empty.
export async function writeDataDir(folder: string): Promise<void> {
  const store = await Store.load();
  await store.set(DATA_DIR_KEY, folder);
  await store.save();
}
