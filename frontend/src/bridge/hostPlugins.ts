// The host's built-in plug-in commands that the pages call directly: settings
// store, folder dialog, application version, home folder, process, updater.
// Without the host (browser mode) every call fails.
import { hostObject, type HostBridgeObject, type HostEvent } from './hostTypes.ts';

export const HOST_UNAVAILABLE = 'desktop host is not available';
export const SETTINGS_STORE = 'settings.json';

function host(): HostBridgeObject {
  const object = hostObject();
  if (!object) throw new Error(HOST_UNAVAILABLE);
  return object;
}

async function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await host().invoke(cmd, args)) as T;
}

// What the host said when it found the settings file unreadable, until the
// settings page shows it.
let setAsideNotice: string | undefined;

// The host's word that the settings file was unreadable and set aside, once.
export function takeStoreNotice(): string | undefined {
  const notice = setAsideNotice;
  setAsideNotice = undefined;
  return notice;
}

// The settings store "settings.json", opened by `load` and addressed by its handle.
export class Store {
  private constructor(private readonly rid: number) {}

  static async load(path: string = SETTINGS_STORE): Promise<Store> {
    let refusal: unknown;
    try {
      return new Store(await call<number>('plugin:store|load', { path }));
    } catch (error) {
      refusal = error;
    }
    // The host refuses the first load of a file it could not read, after
    // setting the file aside and starting the store empty; asked again, it
    // opens that store. Any other failure fails again.
    const rid = await call<number>('plugin:store|load', { path });
    setAsideNotice = String(refusal);
    return new Store(rid);
  }

  // The stored value, or undefined when the key is absent.
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = await call<[T, boolean]>('plugin:store|get', { rid: this.rid, key });
    return exists ? value : undefined;
  }

  async set(key: string, value: unknown): Promise<void> {
    await call('plugin:store|set', { rid: this.rid, key, value });
  }

  async save(): Promise<void> {
    await call('plugin:store|save', { rid: this.rid });
  }
}

export interface OpenDialogOptions {
  directory: true;
  multiple: false;
  defaultPath?: string;
}

// The folder picker: the chosen folder, or null when cancelled.
export function openFolderDialog(defaultPath?: string): Promise<string | null> {
  const options: OpenDialogOptions = { directory: true, multiple: false };
  if (defaultPath) options.defaultPath = defaultPath;
  return call<string | null>('plugin:dialog|open', { options });
}

export function getVersion(): Promise<string> {
  return call<string>('plugin:app|version');
}

export function homeDir(): Promise<string> {
  return call<string>('plugin:path|home_dir');
}

export async function exitApp(code: number): Promise<void> {
  await call('plugin:process|exit', { code });
}

export async function relaunch(): Promise<void> {
  await call('plugin:process|restart');
}

export interface UpdateInfo {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export const DOWNLOAD_PROGRESS_EVENT = 'updater://download-progress';

export function checkForUpdate(): Promise<UpdateInfo | null> {
  return call<UpdateInfo | null>('plugin:updater|check');
}

// Downloads and installs the release, reporting progress meanwhile.
export async function downloadAndInstall(update: UpdateInfo, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const bridge = host();
  const id = await bridge.listen(DOWNLOAD_PROGRESS_EVENT, (e: HostEvent) => onEvent(e.payload as DownloadEvent));
  try {
    await bridge.invoke('plugin:updater|download_and_install', { rid: update.rid });
  } finally {
    bridge.unlisten(DOWNLOAD_PROGRESS_EVENT, id).catch(() => {});
  }
}
