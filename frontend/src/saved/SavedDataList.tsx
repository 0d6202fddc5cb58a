// The saved data page. Its place in the shell is kept; the page itself is
// still to be built.
export interface SavedDataListProps {
  // Opens a recording in the replay view, by its `filename`.
  onSelectData: (filename: string) => void;
}

export function SavedDataList(_props: SavedDataListProps) {
  return null;
}
