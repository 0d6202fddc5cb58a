// What a page loaded again after its process ended takes over from the page
// before it: the view the user had, and when the recording it showed began.
// Both are kept in the session's storage, which the web engine holds outside
// the page's process, so they outlive a crash of that process. They are read
// only when the host says the page follows one whose process ended: a first
// start and a reload by the page itself start afresh.
import { loadedAfterProcessEnd } from '../bridge/hostBridge.ts';
import { INITIAL_SHELL_STATE, type ShellState, type View } from './navItems.ts';

const VIEW_KEY = 'zentrovask.view';
const RECORDING_KEY = 'zentrovask.recordingStartedAt';
const VIEWS: readonly View[] = ['collection', 'saved_data', 'settings', 'playback'];

function read(key: string): string | null {
  try {
    return window.sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    if (value === null) window.sessionStorage.removeItem(key);
    else window.sessionStorage.setItem(key, value);
  } catch {
    // Without storage the next page simply starts afresh.
  }
}

export function rememberView(state: ShellState): void {
  write(VIEW_KEY, JSON.stringify(state));
}

// The view the page before had, or null when none was kept or it is not one.
export function rememberedView(): ShellState | null {
  let kept: unknown;
  try {
    kept = JSON.parse(read(VIEW_KEY) ?? 'null');
  } catch {
    return null;
  }
  if (typeof kept !== 'object' || kept === null) return null;
  const { view, selectedFile } = kept as { view?: unknown; selectedFile?: unknown };
  if (!VIEWS.includes(view as View)) return null;
  if (view === 'playback') {
    return typeof selectedFile === 'string' && selectedFile !== '' ? { view, selectedFile } : null;
  }
  return { view: view as View, selectedFile: null };
}

// The view the shell opens on: the one the user had when this page follows
// one whose process ended, else the data collection page.
export function openingShellState(): ShellState {
  return (loadedAfterProcessEnd() && rememberedView()) || INITIAL_SHELL_STATE;
}

// When the recording the page shows began (epoch milliseconds), or null when
// it shows none.
export function rememberRecordingStart(startedAt: number | null): void {
  write(RECORDING_KEY, startedAt === null ? null : String(startedAt));
}

export function rememberedRecordingStart(): number | null {
  const kept = Number(read(RECORDING_KEY) ?? NaN);
  return Number.isFinite(kept) && kept > 0 ? kept : null;
}
