// The replay view. Its place in the shell is kept; the view itself is still
// to be built.
export interface PlaybackViewProps {
  // The recording's path relative to the data folder.
  filename: string;
  // Leaves the replay for the saved data page.
  onBack: () => void;
}

export function PlaybackView(_props: PlaybackViewProps) {
  return null;
}
