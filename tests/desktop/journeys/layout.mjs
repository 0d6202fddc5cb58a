// Where things are in the 1280 x 880 window, and how each state looks in a
// grab. Positions were read off screenshots of the real window; colours are
// the theme's. One place, so a layout change is one edit.

const ACCENT = '#38bdf8';
const CARD = '#0d1526';
const ROSE = '#fb7185';
const GREEN = '#34d399';
const NIGHT = '#060b18';

// A contained primary button: the accent gradient, lighter or darker when
// the pointer rests on it.
const filledBlue = (frame, x, y) => {
  const [r, g, b] = frame.rgb(x, y);
  return r < 80 && g > 110 && b > 180;
};

// The sidebar. An entry is active when its 2 px left border is the accent.
export const nav = {
  collection: { x: 92, y: 55 },
  saved: { x: 107, y: 100 },
  settings: { x: 69, y: 849 },
};
// A modal dialog's backdrop dims the border, so this also tells that no
// dialog is open.
export const isActive = (frame, entry) => frame.is(1, nav[entry].y, ACCENT, 16);
// The shell on that page with no dialog over it.
export const shellShows = (frame, entry) => isActive(frame, entry);

// The terms dialog: centred on a dimmed page, its consent box and buttons at
// the bottom.
export const terms = {
  consent: { x: 225, y: 766 },
  decline: { x: 832, y: 813 },
  accept: { x: 970, y: 813 },
};
export const termsDialogShows = (frame) =>
  frame.is(150, 500, '#03050c', 6) && frame.is(200, 500, CARD, 6) && frame.is(640, 64, CARD, 6);
// The update dialog while it checks: a small card in the middle of the
// dimmed shell (348 x 110 from 466, 385), dim on either side of it.
export const updateCheckingShows = (frame) =>
  !isActive(frame, 'collection') &&
  frame.is(455, 440, '#050911', 6) &&
  frame.is(475, 440, CARD, 6) &&
  frame.is(805, 440, CARD, 6) &&
  frame.is(825, 440, '#050911', 6);
export const acceptEnabled = (frame) => filledBlue(frame, 960, 805);
export const consentTicked = (frame) => frame.is(218, 758, ACCENT, 30);

// The update dialog, centred over the dimmed shell; its width follows its
// text. Offered: the contained "アップデートして再起動" on its button row. Failed:
// the message in the error colour.
const countInRow = (frame, y, x0, x1, test) => {
  let n = 0;
  for (let x = x0; x <= x1; x++) if (test(x, y)) n++;
  return n;
};
// (The focused button's glow makes it lighter than other contained buttons.)
const focusedBlue = (frame, x, y) => {
  const [r, g, b] = frame.rgb(x, y);
  return r < 140 && g > 150 && b > 220;
};
export const updateOfferShows = (frame) =>
  !isActive(frame, 'collection') && countInRow(frame, 512, 480, 1100, (x, y) => focusedBlue(frame, x, y)) >= 100;
export const updateErrorShows = (frame) => {
  if (isActive(frame, 'collection')) return false;
  let rose = 0;
  for (let y = 380; y <= 560; y += 2) rose += countInRow(frame, y, 300, 980, (x, yy) => frame.is(x, yy, ROSE, 40));
  return rose >= 40;
};

// The data collection page.
export const collection = {
  connect: { x: 757, y: 135 },
  // "切断", at the right end of the connected bar.
  disconnect: { x: 1201, y: 141 },
  record: { x: 757, y: 829 },
  // The message line, between the connection block and the code list.
  message: { x: 700, y: 205 },
  // The grid's header row, found by scanning this column.
  gridColumn: 700,
  deleteX: 1213,
};
export const connectEnabled = (frame) => filledBlue(frame, 700, 135);
export const connectedBar = (frame) => frame.is(284, 141, GREEN, 40);
export const recordButtonBlue = (frame) => filledBlue(frame, 400, 829);
// While recording the button is outlined on a faint rose, its dot rose.
export const recordButtonRose = (frame) => frame.is(400, 829, '#2a2031', 10) && frame.is(723, 829, ROSE, 40);
// The same without the pointer on the button (its background is fainter then).
export const recordingShown = (frame) => frame.is(723, 829, ROSE, 40) && !recordButtonBlue(frame);
// The top of the grid's header row, or null while there is no grid.
export function gridHeaderTop(frame) {
  const runs = frame.runs(collection.gridColumn, 150, 600, '#2a3340', 3);
  const header = runs.find((r) => r.to - r.from >= 30);
  return header ? header.from : null;
}
// The vertical centre of row i (from 0) of the grid.
export const gridRowY = (headerTop, i) => headerTop + 69 + 50 * i;
// Rows are 50 px high below a 48 px header; a row's "削除" is rose while the
// grid is editable and grey while recording.
export function gridRowCount(frame) {
  const top = gridHeaderTop(frame);
  if (top === null) return null;
  let n = 0;
  while (n < 12 && frame.runs(collection.deleteX - 12, gridRowY(top, n) - 8, gridRowY(top, n) + 8, ROSE, 70).length) n++;
  return n;
}
// The status line while recording: "REC" in rose at its left, above the
// record button.
export const recLine = (frame) => {
  let rose = 0;
  for (let y = 782; y <= 796; y++) for (let x = 280; x <= 312; x++) if (frame.is(x, y, ROSE, 50)) rose++;
  return rose >= 12;
};
// The message line's background: info and error alerts differ.
export const messageKind = (frame) => {
  const { x, y } = collection.message;
  if (frame.is(x, y, '#071318', 6)) return 'info';
  if (frame.is(x, y, '#191011', 8)) return 'error';
  if (frame.is(x, y, CARD, 3)) return 'none';
  return `other ${frame.hexAt(x, y)}`;
};

// The saved data page.
export const saved = {
  codeFilter: { x: 507, y: 130 },
  dayFilter: { x: 1006, y: 130 },
  deleteX: 1235,
};
// The delete buttons of the listed lines, top to bottom: [{y}].
// (The scan runs down the left side of the bin icon, which is one solid
// stroke; the middle of the icon is open.)
export function savedLines(frame) {
  return frame
    .runs(saved.deleteX - 5, 150, 860, ROSE, 70)
    .filter((r) => r.to - r.from >= 6)
    .map((r) => ({ y: Math.round((r.from + r.to) / 2) }));
}

// The settings page.
export const settings = {
  folderField: { x: 777, y: 149 },
  // The field's text, for comparing two renderings of it.
  folderText: { x: 318, y: 136, w: 900, h: 26 },
  save: { x: 757, y: 829 },
  message: { x: 700, y: 226 },
};
export const saveEnabled = (frame) => filledBlue(frame, 500, 829);
export const saveDisabled = (frame) => frame.is(500, 829, '#1a2233', 12);
// The settings page's message, below the field: 'success', 'error' or 'none'.
export const settingsMessage = (frame) => {
  const { x, y } = settings.message;
  if (frame.is(x, y, CARD, 3)) return 'none';
  const [r, g, b] = frame.rgb(x, y);
  if (g > r && g >= b) return 'success';
  if (r > g && r > b) return 'error';
  return `other ${frame.hexAt(x, y)}`;
};

// The replay view.
export const replay = {
  back: { x: 273, y: 39 },
  // The security's name and code beside the back arrow.
  header: { x: 290, y: 26, w: 400, h: 28 },
  playButton: { x: 360, y: 828 },
  speed60: { x: 799, y: 828 },
  chart: { x: 1020, y: 450 },
  // The transport bar (time line, buttons, clock, counter), the clock and
  // the frame counter, for comparing renderings of them.
  transport: { x: 270, y: 770, w: 980, h: 75 },
  clock: { x: 465, y: 813, w: 100, h: 30 },
  counter: { x: 1100, y: 813, w: 150, h: 30 },
  // The time line: 08:00 to 15:30 across these x positions.
  timeline: { x0: 285, x1: 1229, thumbRow: 779 },
};
// The loading face: an 88 px ring in the middle of the main area, with the
// percentage (in "#94a3b8") inside once progress has come.
export const loadingRing = (frame) => {
  let ring = 0;
  for (let y = 380; y <= 500; y += 2) for (let x = 697; x <= 817; x += 2) if (frame.is(x, y, ACCENT, 40)) ring++;
  return ring > 0;
};
export const loadingPercentShows = (frame) => {
  let text = 0;
  for (let y = 428; y <= 452; y++) for (let x = 730; x <= 785; x++) if (frame.is(x, y, '#94a3b8', 40)) text++;
  return text >= 8;
};
// The replay face: the transport bar's play button (accent) in its place.
export const replayFaceShows = (frame) => frame.is(replay.playButton.x, replay.playButton.y, ACCENT, 20);
// The ladder's price column over its 20 level rows (ask level 10 at the top
// down to bid level 10), and each row's price cell within a grab of it.
export const ladder = { prices: { x: 398, y: 185, w: 100, h: 500 }, levels: 20 };
export const ladderPriceCell = (i, origin = { x: 0, y: 0 }) => ({ x: origin.x, y: origin.y + 25 * i, w: 100, h: 24 });
// The quantity columns over all 23 rows, and in each row a spot of each
// quantity cell that neither its figures nor its mark reach (a bar may).
export const ladderQuantities = { x: 278, y: 135, w: 336, h: 575 };
export const ladderQuantitySpots = (origin = { x: 0, y: 0 }) =>
  Array.from({ length: 23 }, (_, row) => [
    { row, side: 'sell', x: 282 - origin.x, y: 147 + 25 * row - origin.y },
    { row, side: 'buy', x: 609 - origin.x, y: 147 + 25 * row - origin.y },
  ]).flat();
// The ladder with a frame in it: the best ask's price cell tinted rose.
export const ladderDrawn = (frame) => {
  const [r, g, b] = frame.rgb(405, 422);
  return r >= g + 12 && r > b;
};
// Playing: the round button shows the pause icon (two bars), so its very
// middle is the accent; the play icon's triangle covers the middle.
export const playing = (frame) => frame.is(369, 828, ACCENT, 30);
// The time line's thumb: its centre x, or null.
export function thumbX(frame) {
  const { x0, x1, thumbRow } = replay.timeline;
  const xs = [];
  for (let x = x0 - 10; x <= x1 + 10; x++) if (frame.is(x, thumbRow, ACCENT, 30)) xs.push(x);
  return xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : null;
}
// The x position of a time of day on the time line.
export const timelineX = (hours, minutes) =>
  replay.timeline.x0 + ((replay.timeline.x1 - replay.timeline.x0) * ((hours - 8) * 60 + minutes)) / 450;
export { sameRegion } from './harness.mjs';

// The window's own notice that its page stopped (drawn by the host, not the
// page): the page's background everywhere, no sidebar and no card, and the
// button "再読み込み" in the middle (lighter under the pointer).
export const notice = { reload: { x: 639, y: 482 } };
export const noticeShows = (frame) =>
  frame.is(1, nav.collection.y, NIGHT, 4) &&
  frame.is(700, 30, NIGHT, 4) &&
  filledBlue(frame, notice.reload.x - 44, notice.reload.y - 12) &&
  filledBlue(frame, notice.reload.x + 44, notice.reload.y + 12);
