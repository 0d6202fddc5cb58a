// The data collection page. Its place in the shell is kept; the page itself
// is still to be built.
export function DataCollectionPanel() {
  return null;
}
