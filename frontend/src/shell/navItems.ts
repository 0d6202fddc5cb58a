// The views of the shell and the upper sidebar entries.
export type View = 'collection' | 'saved_data' | 'settings' | 'playback';

export interface NavItem {
  id: View;
  label: string;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { id: 'collection', label: 'データ収集' },
  { id: 'saved_data', label: '保存データ閲覧' },
];

export const SETTINGS_ITEM: NavItem = { id: 'settings', label: '設定' };

export interface ShellState {
  view: View;
  selectedFile: string | null;
}

export const INITIAL_SHELL_STATE: ShellState = { view: 'collection', selectedFile: null };

export type ShellAction =
  { type: 'navigate'; view: View } | { type: 'open-recording'; filename: string } | { type: 'back' };

export function shellReducer(state: ShellState, action: ShellAction): ShellState {
  switch (action.type) {
    case 'navigate':
      return {
        view: action.view,
        selectedFile: action.view === 'playback' ? state.selectedFile : null,
      };
    case 'open-recording':
      return { view: 'playback', selectedFile: action.filename };
    case 'back':
      return { view: 'saved_data', selectedFile: null };
  }
}

// The replay belongs to the saved-data entry, so that entry stays lit during it.
export function isNavItemActive(id: View, view: View): boolean {
  return id === view || (id === 'saved_data' && view === 'playback');
}
