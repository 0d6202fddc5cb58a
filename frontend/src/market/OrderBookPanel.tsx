import { memo, useEffect, useMemo, useRef, type CSSProperties } from 'react';
import {
  CellStyleModule,
  ClientSideRowModelModule,
  colorSchemeDarkBlue,
  createGrid,
  ModuleRegistry,
  themeQuartz,
  type CellClassParams,
  type ColDef,
  type GetRowIdParams,
  type GridApi,
  type GridOptions,
  type ICellRendererComp,
  type ICellRendererParams,
  type OverlayType,
} from 'ag-grid-community';
import { styled } from '@mui/material/styles';
import type { ReplayFrame } from '../replay/replayModel.ts';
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

ModuleRegistry.registerModules([ClientSideRowModelModule, CellStyleModule]);

// Header texts centred over their columns.
const GridFrame = styled('div')({ '& .ag-header-cell-label': { justifyContent: 'center' } });

const CARD: CSSProperties = { ...CARD_STYLE, width: '372px', flexShrink: 0, padding: '16px' };

const LADDER_THEME = themeQuartz.withPart(colorSchemeDarkBlue);

// A ladder row as the grid holds it: the row itself, the scale of this frame
// and the flash of each quantity against the rows shown before.
export interface LadderRow extends BookRow {
  scale: number;
  sellFlash: Flash;
  buyFlash: Flash;
}

const ASK = { text: '#fb7185', bar: 'rgba(251,113,133,0.18)' };
const BID = { text: '#34d399', bar: 'rgba(52,211,153,0.18)' };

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

type QtyParams = ICellRendererParams<LadderRow> & { side: Side };

class QtyCellRenderer implements ICellRendererComp<LadderRow> {
  private gui = document.createElement('div');
  // What the cell shows now; a refresh that would show the same leaves the DOM alone.
  private shown = '';

  init(params: QtyParams): void {
    this.refresh(params);
  }

  getGui(): HTMLElement {
    return this.gui;
  }

  refresh(params: QtyParams): boolean {
    const { data, side } = params;
    const cell: QtyCell = data ? qtyCell(data, side, data.scale) : { kind: 'empty' };
    const sell = side === 'sell';
    const bold = !!data && (sell ? data.isBestAsk : data.isBestBid);
    const condition = cell.kind === 'bar' ? (data?.condition ?? null) : null;
    const key =
      cell.kind === 'empty'
        ? 'empty'
        : `${cell.kind}|${cell.qty}|${cell.kind === 'bar' ? cell.barPercent : ''}|${bold}|${condition}`;
    if (key === this.shown) return true;
    this.shown = key;

    const gui = this.gui;
    gui.replaceChildren();
    gui.removeAttribute('data-bar');
    if (cell.kind === 'empty') {
      gui.style.cssText = '';
      return true;
    }
    const colors = sell ? ASK : BID;
    if (cell.kind === 'plain') {
      gui.style.cssText = `color:${colors.text};font-variant-numeric:tabular-nums;text-align:${sell ? 'right' : 'left'}`;
      gui.textContent = formatNumber(cell.qty);
      return true;
    }
    gui.dataset.bar = String(cell.barPercent);
    const bar =
      cell.barPercent > 0
        ? `background:linear-gradient(to ${sell ? 'left' : 'right'}, ${colors.bar} ${cell.barPercent}%, transparent ${cell.barPercent}%);`
        : '';
    gui.style.cssText =
      `height:100%;padding:0 6px;display:flex;align-items:center;justify-content:${sell ? 'flex-end' : 'flex-start'};` +
      `gap:2px;${bar}color:${colors.text};font-variant-numeric:tabular-nums;${bold ? 'font-weight:bold;' : ''}`;
    const mark = markElement(condition);
    const quantity = document.createTextNode(formatNumber(cell.qty));
    if (sell) gui.append(...(mark ? [mark] : []), quantity);
    else gui.append(quantity, ...(mark ? [mark] : []));
    return true;
  }
}

const SPECIAL_PRICE_LABELS = { market: '成行', over: 'OVER', under: 'UNDER' } as const;

class PriceCellRenderer implements ICellRendererComp<LadderRow> {
  private gui = document.createElement('span');

  init(params: ICellRendererParams<LadderRow>): void {
    this.refresh(params);
  }

  getGui(): HTMLElement {
    return this.gui;
  }

  private shown = '';

  refresh({ data }: ICellRendererParams<LadderRow>): boolean {
    const special = data?.isMarket ? 'market' : data?.isOver ? 'over' : data?.isUnder ? 'under' : null;
    const key = `${special}|${data?.price}`;
    if (key === this.shown) return true;
    this.shown = key;
    const gui = this.gui;
    gui.removeAttribute('style');
    if (special) {
      applyStyle(gui, { fontSize: '0.7rem', letterSpacing: '0.05em', opacity: '0.9' });
      gui.textContent = SPECIAL_PRICE_LABELS[special];
    } else if (data && data.price !== null && data.price !== 0) {
      gui.style.fontVariantNumeric = 'tabular-nums';
      gui.textContent = formatNumber(data.price);
    } else {
      gui.textContent = '';
    }
    return true;
  }
}

function priceCellStyle(params: CellClassParams<LadderRow>) {
  const row = params.data;
  const base = { textAlign: 'center', fontWeight: 'bold', padding: 0 } as Record<string, string | number>;
  if (row?.isBestAsk) return { ...base, backgroundColor: ASK.bar, color: ASK.text };
  if (row?.isBestBid) return { ...base, backgroundColor: BID.bar, color: BID.text };
  return { ...base, backgroundColor: 'transparent', color: 'inherit' };
}

const flashRules = (side: Side) => ({
  'qty-up': (p: CellClassParams<LadderRow>) => (side === 'sell' ? p.data?.sellFlash : p.data?.buyFlash) === 'qty-up',
  'qty-down': (p: CellClassParams<LadderRow>) => (side === 'sell' ? p.data?.sellFlash : p.data?.buyFlash) === 'qty-down',
});

const QTY_CELL_STYLE = { padding: 0 };

const COLUMNS: ColDef<LadderRow>[] = [
  {
    colId: 'sellQty',
    headerName: '売数量',
    width: 120,
    valueGetter: (p) => p.data?.sellQty,
    cellRenderer: QtyCellRenderer,
    cellRendererParams: { side: 'sell' },
    cellClassRules: flashRules('sell'),
    cellStyle: QTY_CELL_STYLE,
  },
  {
    colId: 'price',
    headerName: '価格',
    width: 100,
    valueGetter: (p) => p.data?.price,
    cellRenderer: PriceCellRenderer,
    cellStyle: priceCellStyle,
  },
  {
    colId: 'buyQty',
    headerName: '買数量',
    width: 120,
    valueGetter: (p) => p.data?.buyQty,
    cellRenderer: QtyCellRenderer,
    cellRendererParams: { side: 'buy' },
    cellClassRules: flashRules('buy'),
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

// Without a frame the ladder is simply empty: no overlay text of the grid's own.
const NO_OVERLAYS: OverlayType[] = ['loading', 'noRows', 'noMatchingRows'];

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

// The grid draws itself without React: a frame change is one synchronous,
// in-place update of its 23 rows from the effect below, and leaves nothing
// queued in React. (Drawn through React, each frame left grid state updates
// queued below the priority of key presses; with a key repeating fast they
// kept waiting behind the presses until React stopped at its nested-update
// limit and threw.)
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

// The order book of the current frame as a ladder of 23 rows, updated in place
// by row identity.
export const OrderBookPanel = memo(function OrderBookPanel({ currentEntry }: { currentEntry: ReplayFrame | null }) {
  const previous = useRef<PreviousQuantities>(new Map());
  const shown = useRef<ReadonlyMap<string, LadderRow>>(new Map());
  const gridHost = useRef<HTMLDivElement>(null);
  const grid = useRef<GridApi<LadderRow> | null>(null);
  const rows = useMemo(() => ladderRows(currentEntry, previous.current, shown.current), [currentEntry]);

  useEffect(() => {
    const api = createGrid(gridHost.current!, { ...GRID_OPTIONS, rowData: [] });
    grid.current = api;
    return () => {
      grid.current = null;
      api.destroy();
    };
  }, []);

  useEffect(() => {
    previous.current = previousQuantities(rows);
    shown.current = new Map(rows.map((row) => [row.rowId, row]));
    grid.current?.setGridOption('rowData', rows);
  }, [rows]);

  return (
    <div data-testid="order-book" style={CARD}>
      <div style={{ ...CARD_TITLE_STYLE, marginBottom: '8px' }}>板情報</div>
      <GridFrame ref={gridHost} />
    </div>
  );
});
