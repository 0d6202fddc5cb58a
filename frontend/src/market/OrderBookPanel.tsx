import { memo, useEffect, useMemo, useRef, type CSSProperties } from 'react';
import {
  CellStyleModule,
  ClientSideRowModelApiModule,
  ClientSideRowModelModule,
  colorSchemeDarkBlue,
  createGrid,
  ModuleRegistry,
  themeQuartz,
  type ColDef,
  type GetRowIdParams,
  type GridApi,
  type GridOptions,
  type OverlayType,
  type ICellRendererComp,
  type ICellRendererParams,
} from 'ag-grid-community';
import { styled } from '@mui/material/styles';
import type { ReplayFrame } from './recordLine.ts';
import {
  barScale,
  conditionMark,
  buildBookRows,
  previousQuantities,
  qtyCell,
  rowFlashes,
  type BookRow,
  type Flash,
  type PreviousQuantities,
  type QtyCell,
  type Side,
} from './bookRows.ts';
import { CARD_STYLE, CARD_TITLE_STYLE } from './cardStyles.ts';
import { conditionMarkStyle } from './ConditionMark.tsx';
import { formatNumber } from './marketHelpers.ts';
import { palette } from '../shell/palette.ts';

ModuleRegistry.registerModules([ClientSideRowModelModule, ClientSideRowModelApiModule, CellStyleModule]);

// Header texts centred over their columns.
// A ladder cell has a fixed size, so what changes inside it never lays out
// anything outside it.
const GridFrame = styled('div')({
  '& .ag-header-cell-label': { justifyContent: 'center' },
  '& .ag-cell': { contain: 'strict' },
});

const CARD: CSSProperties = { ...CARD_STYLE, width: '372px', flexShrink: 0, padding: '16px' };

const LADDER_THEME = themeQuartz.withPart(colorSchemeDarkBlue);

// A ladder row as the grid holds it: the row itself, the scale of this frame
// and the flash of each quantity against the rows shown before.
export interface LadderRow extends BookRow {
  scale: number;
  sellFlash: Flash;
  buyFlash: Flash;
}

const ASK = { text: palette.rose400, bar: 'rgba(251,113,133,0.18)' };
const BID = { text: palette.green400, bar: 'rgba(52,211,153,0.18)' };

// The ladder's cells are plain DOM, written in place at every frame: a
// quantity cell is one element whose background is its bar (quantity cells
// flash while playing, and every element inside a flashing cell is restyled at
// each frame of the flash).
function applyStyle(element: HTMLElement, style: Record<string, string>): void {
  Object.assign(element.style, style);
}

function markElement(condition: unknown): HTMLElement | null {
  const mark = conditionMark(condition);
  if (!mark) return null;
  const span = document.createElement('span');
  span.title = mark.name;
  span.textContent = mark.mark;
  applyStyle(span, CONDITION_MARK_CSS);
  return span;
}

const CONDITION_MARK_CSS = Object.fromEntries(
  Object.entries(conditionMarkStyle).map(([k, v]) => [k, String(v)]),
) as Record<string, string>;

type QtyParams = ICellRendererParams<LadderRow, unknown, LadderCells> & { side: Side };

// The ladder's cells by row, and the row each shows now. A new frame goes
// straight to the cells of the rows that changed: the grid keeps its rows by
// `rowId` as they are, and its per-row update (events, class rules, styles and
// the renderer's own plumbing for each of the 69 cells) cost more than the
// cells' own drawing at every clock step. A cell that the grid makes anew
// (after its rows were replaced, or when it draws a row again) takes the row
// shown now from here.
interface RowCell {
  show(row: LadderRow): void;
}

class LadderCells {
  readonly rows = new Map<string, LadderRow>();
  private cells = new Map<string, Set<RowCell>>();

  add(rowId: string, cell: RowCell): void {
    let set = this.cells.get(rowId);
    if (!set) this.cells.set(rowId, (set = new Set()));
    set.add(cell);
  }

  remove(rowId: string, cell: RowCell): void {
    this.cells.get(rowId)?.delete(cell);
  }

  show(row: LadderRow): void {
    this.rows.set(row.rowId, row);
    for (const cell of this.cells.get(row.rowId) ?? []) cell.show(row);
  }
}

// The row a cell shows: the one shown now, which the grid's own copy of the
// row may lag behind.
function currentRow(params: ICellRendererParams<LadderRow, unknown, LadderCells>): LadderRow | null {
  const rowId = params.data?.rowId;
  return (rowId !== undefined ? params.context?.rows.get(rowId) : undefined) ?? params.data ?? null;
}

// A ladder cell renderer: registered under its row while the grid keeps it,
// so a new frame reaches it directly; it draws the row it is given.
abstract class LadderCell<P extends ICellRendererParams<LadderRow, unknown, LadderCells>>
  implements ICellRendererComp<LadderRow>, RowCell
{
  protected cell: HTMLElement | null = null;
  private rowId: string | null = null;
  private context: LadderCells | null = null;

  constructor(protected readonly gui: HTMLElement) {}

  init(params: P): void {
    this.prepare(params);
    this.cell = params.eGridCell ?? null;
    this.context = params.context ?? null;
    this.rowId = params.data?.rowId ?? null;
    if (this.rowId !== null) this.context?.add(this.rowId, this);
    this.draw(currentRow(params));
  }

  getGui(): HTMLElement {
    return this.gui;
  }

  refresh(params: P): boolean {
    this.draw(currentRow(params));
    return true;
  }

  destroy(): void {
    if (this.rowId !== null) this.context?.remove(this.rowId, this);
  }

  show(row: LadderRow): void {
    this.draw(row);
  }

  // Takes what the cell needs from its column before the first drawing.
  protected abstract prepare(params: P): void;
  protected abstract draw(data: LadderRow | null): void;
}

class QtyCellRenderer extends LadderCell<QtyParams> {
  private quantity = document.createTextNode('');
  // What the cell shows now, part by part: a new frame rewrites only the
  // parts that differ, so a bar that moves costs a repaint and no layout.
  private look = '';
  private text = '';
  private bar = '';
  private mark = '';
  private flash: Flash = null;
  private side: Side = 'sell';

  constructor() {
    super(document.createElement('div'));
  }

  protected prepare(params: QtyParams): void {
    this.side = params.side;
  }

  protected draw(data: LadderRow | null): void {
    const side = this.side;
    const flash = data ? (side === 'sell' ? data.sellFlash : data.buyFlash) : null;
    if (flash !== this.flash && this.cell) {
      // Taking either class plays the flash, also straight from the other one;
      // keeping it does not play it again.
      if (this.flash) this.cell.classList.remove(this.flash);
      if (flash) this.cell.classList.add(flash);
    }
    this.flash = flash;
    const cell: QtyCell = data ? qtyCell(data, side, data.scale) : { kind: 'empty' };
    const sell = side === 'sell';
    const gui = this.gui;
    const bold = cell.kind === 'bar' && !!data && (sell ? data.isBestAsk : data.isBestBid);
    const look = cell.kind === 'empty' ? 'empty' : `${cell.kind}|${bold}`;
    if (look !== this.look) {
      this.look = look;
      this.bar = '';
      this.mark = '';
      gui.replaceChildren();
      gui.removeAttribute('data-bar');
      const colors = sell ? ASK : BID;
      if (cell.kind === 'empty') {
        gui.style.cssText = '';
      } else if (cell.kind === 'plain') {
        gui.style.cssText = `color:${colors.text};font-variant-numeric:tabular-nums;text-align:${sell ? 'right' : 'left'}`;
        gui.append(this.quantity);
      } else {
        gui.style.cssText =
          `height:100%;padding:0 6px;display:flex;align-items:center;justify-content:${sell ? 'flex-end' : 'flex-start'};` +
          `gap:2px;color:${colors.text};font-variant-numeric:tabular-nums;${bold ? 'font-weight:bold;' : ''}`;
        gui.append(this.quantity);
      }
    }
    if (cell.kind === 'empty') return;

    const text = formatNumber(cell.qty);
    if (text !== this.text) {
      this.text = text;
      this.quantity.nodeValue = text;
    }
    if (cell.kind === 'bar') {
      const percent = cell.barPercent;
      const bar = String(percent);
      if (bar !== this.bar) {
        this.bar = bar;
        gui.dataset.bar = bar;
        const colors = sell ? ASK : BID;
        gui.style.background =
          percent > 0
            ? `linear-gradient(to ${sell ? 'left' : 'right'}, ${colors.bar} ${percent}%, transparent ${percent}%)`
            : '';
      }
      const condition = conditionMark(data?.condition ?? null) ? String(data?.condition) : '';
      if (condition !== this.mark) {
        this.mark = condition;
        gui.querySelector(':scope > span')?.remove();
        const mark = markElement(condition);
        if (mark) {
          if (sell) gui.prepend(mark);
          else gui.append(mark);
        }
      }
    }
  }
}

const SPECIAL_PRICE_LABELS = { market: '成行', over: 'OVER', under: 'UNDER' } as const;

class PriceCellRenderer extends LadderCell<ICellRendererParams<LadderRow, unknown, LadderCells>> {
  private label = document.createTextNode('');
  // The kind of row shown, its text and its best-quote colouring: a new
  // price rewrites only the text.
  private kind = '';
  private text = '';
  private best = '';

  constructor() {
    super(document.createElement('span'));
  }

  protected prepare(): void {
    this.gui.append(this.label);
  }

  protected draw(data: LadderRow | null): void {
    const special = data?.isMarket ? 'market' : data?.isOver ? 'over' : data?.isUnder ? 'under' : null;
    const kind = special ?? 'price';
    if (kind !== this.kind) {
      this.kind = kind;
      const gui = this.gui;
      gui.removeAttribute('style');
      if (special) applyStyle(gui, { fontSize: '0.7rem', letterSpacing: '0.05em', opacity: '0.9' });
      else gui.style.fontVariantNumeric = 'tabular-nums';
    }
    const text = special
      ? SPECIAL_PRICE_LABELS[special]
      : data && data.price !== null && data.price !== 0
        ? formatNumber(data.price)
        : '';
    if (text !== this.text) {
      this.text = text;
      this.label.nodeValue = text;
    }
    const best = data?.isBestAsk ? 'ask' : data?.isBestBid ? 'bid' : '';
    if (best !== this.best && this.cell) {
      this.best = best;
      const colors = best === 'ask' ? ASK : best === 'bid' ? BID : null;
      this.cell.style.backgroundColor = colors ? colors.bar : 'transparent';
      this.cell.style.color = colors ? colors.text : 'inherit';
    }
  }
}

// The price cell's own look; the renderer colours the best quotes.
const PRICE_CELL_STYLE = { textAlign: 'center', fontWeight: 'bold', padding: 0 };

const QTY_CELL_STYLE = { padding: 0 };

const COLUMNS: ColDef<LadderRow>[] = [
  {
    colId: 'sellQty',
    headerName: '売数量',
    width: 120,
    valueGetter: (p) => p.data?.sellQty,
    cellRenderer: QtyCellRenderer,
    cellRendererParams: { side: 'sell' },
    cellStyle: QTY_CELL_STYLE,
  },
  {
    colId: 'price',
    headerName: '価格',
    width: 100,
    valueGetter: (p) => p.data?.price,
    cellRenderer: PriceCellRenderer,
    cellStyle: PRICE_CELL_STYLE,
  },
  {
    colId: 'buyQty',
    headerName: '買数量',
    width: 120,
    valueGetter: (p) => p.data?.buyQty,
    cellRenderer: QtyCellRenderer,
    cellRendererParams: { side: 'buy' },
    cellStyle: QTY_CELL_STYLE,
  },
];

const DEFAULT_COLUMN: ColDef<LadderRow> = {
  sortable: false,
  resizable: false,
  suppressMovable: true,
  suppressHeaderMenuButton: true,
};

const getRowId = (params: GetRowIdParams<LadderRow>) => params.data.rowId;

// Builds the ladder of one frame, with each quantity's flash against the rows
// shown before. A row that shows exactly what it showed before is handed back
// as the same object, which the grid leaves alone.
export function ladderRows(
  entry: ReplayFrame | null,
  previous: PreviousQuantities,
  shown: ReadonlyMap<string, LadderRow> = new Map(),
): LadderRow[] {
  const rows = buildBookRows(entry);
  const scale = barScale(rows);
  const flashes = rowFlashes(rows, previous);
  return rows.map((row) => {
    const flash = flashes.get(row.rowId)!;
    const next: LadderRow = { ...row, scale, sellFlash: flash.sell, buyFlash: flash.buy };
    const before = shown.get(row.rowId);
    return before && sameRow(before, next) ? before : next;
  });
}

function sameRow(a: LadderRow, b: LadderRow): boolean {
  return (
    a.sellQty === b.sellQty &&
    a.price === b.price &&
    a.buyQty === b.buyQty &&
    a.isBestAsk === b.isBestAsk &&
    a.isBestBid === b.isBestBid &&
    (a.condition ?? null) === (b.condition ?? null) &&
    a.scale === b.scale &&
    a.sellFlash === b.sellFlash &&
    a.buyFlash === b.buyFlash
  );
}

// Without a frame the ladder is simply empty: no overlay text of the grid's own.
const NO_OVERLAYS: OverlayType[] = ['loading', 'noRows', 'noMatchingRows'];

const GRID_OPTIONS: GridOptions<LadderRow> = {
  theme: LADDER_THEME,
  columnDefs: COLUMNS,
  defaultColDef: DEFAULT_COLUMN,
  getRowId,
  headerHeight: 28,
  rowHeight: 25,
  domLayout: 'autoHeight',
  suppressOverlays: NO_OVERLAYS,
  suppressRowHoverHighlight: true,
  suppressCellFocus: true,
  suppressHorizontalScroll: true,
  animateRows: false,
};

// Shows the rows of a new frame: once the grid holds the 23 rows, only the
// rows that changed, straight to their cells; otherwise as the grid's rows.
function showRows(
  grid: GridApi<LadderRow>,
  cells: LadderCells,
  rows: LadderRow[],
  shown: ReadonlyMap<string, LadderRow>,
): void {
  if (rows.length > 0 && rows.length === shown.size && rows.every((row) => shown.has(row.rowId))) {
    for (const row of rows) if (shown.get(row.rowId) !== row) cells.show(row);
  } else {
    cells.rows.clear();
    for (const row of rows) cells.rows.set(row.rowId, row);
    grid.setGridOption('rowData', rows);
  }
}

// The order book of the current frame as a ladder of 23 rows, updated in place
// by row identity. The grid is the library's own, driven directly: the ladder
// changes at every clock step, and going through React would draw every
// changed cell twice over. A frame change is also one synchronous update from
// the effect below that leaves nothing queued in React: drawn through React,
// each frame left grid state updates queued below the priority of key
// presses, and with a key repeating fast they waited behind the presses until
// React stopped at its nested-update limit and threw.
export const OrderBookPanel = memo(function OrderBookPanel({ currentEntry }: { currentEntry: ReplayFrame | null }) {
  const previous = useRef<PreviousQuantities>(new Map());
  const shown = useRef<ReadonlyMap<string, LadderRow>>(new Map());
  const host = useRef<HTMLDivElement>(null);
  const grid = useRef<GridApi<LadderRow> | null>(null);
  const cells = useRef(new LadderCells());
  const rows = useMemo(() => ladderRows(currentEntry, previous.current, shown.current), [currentEntry]);

  useEffect(() => {
    const api = createGrid(host.current!, { ...GRID_OPTIONS, context: cells.current, rowData: [] });
    grid.current = api;
    return () => {
      grid.current = null;
      shown.current = new Map();
      api.destroy();
    };
  }, []);

  useEffect(() => {
    if (grid.current) showRows(grid.current, cells.current, rows, shown.current);
    previous.current = previousQuantities(rows);
    shown.current = new Map(rows.map((row) => [row.rowId, row]));
  }, [rows]);

  return (
    <div data-testid="order-book" style={CARD}>
      <div style={{ ...CARD_TITLE_STYLE, marginBottom: '8px' }}>板情報</div>
      <GridFrame ref={host} />
    </div>
  );
});
