import { memo, useEffect, useMemo, useRef } from 'react';
import Box from '@mui/material/Box';
import Card from '@mui/material/Card';
import Typography from '@mui/material/Typography';
import {
  CellStyleModule,
  ClientSideRowModelModule,
  colorSchemeDarkBlue,
  ModuleRegistry,
  themeQuartz,
  type CellClassParams,
  type ColDef,
  type GetRowIdParams,
  type ICellRendererParams,
} from 'ag-grid-community';
import { AgGridReact } from 'ag-grid-react';
import type { ReplayFrame } from '../replay/replayModel.ts';
import {
  barScale,
  buildBookRows,
  previousQuantities,
  qtyCell,
  rowFlashes,
  type BookRow,
  type Flash,
  type PreviousQuantities,
  type Side,
} from './bookRows.ts';
import { cardTitleSx } from './cardTitle.ts';
import { ConditionMark } from './ConditionMark.tsx';
import { formatNumber } from './marketHelpers.ts';

ModuleRegistry.registerModules([ClientSideRowModelModule, CellStyleModule]);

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

function QtyCellRenderer({ data, side }: ICellRendererParams<LadderRow> & { side: Side }) {
  if (!data) return null;
  const cell = qtyCell(data, side, data.scale);
  if (cell.kind === 'empty') return null;
  const colors = side === 'sell' ? ASK : BID;
  const digits = { color: colors.text, fontVariantNumeric: 'tabular-nums' } as const;
  if (cell.kind === 'plain') {
    return <div style={{ ...digits, textAlign: side === 'sell' ? 'right' : 'left' }}>{formatNumber(cell.qty)}</div>;
  }
  const bold = side === 'sell' ? data.isBestAsk : data.isBestBid;
  const edge = side === 'sell' ? 'right' : 'left';
  const quantity = <span style={{ ...digits, fontWeight: bold ? 'bold' : undefined }}>{formatNumber(cell.qty)}</span>;
  const mark = <ConditionMark condition={data.condition} />;
  return (
    <div
      style={{
        position: 'relative',
        height: '100%',
        display: 'flex',
        alignItems: 'center',
        justifyContent: side === 'sell' ? 'flex-end' : 'flex-start',
        gap: '2px',
      }}
    >
      {cell.barPercent > 0 && (
        <div
          data-bar=""
          style={{
            position: 'absolute',
            top: 0,
            bottom: 0,
            [edge]: 0,
            width: `${cell.barPercent}%`,
            background: colors.bar,
            zIndex: 0,
          }}
        />
      )}
      <span style={{ position: 'relative', display: 'inline-flex', alignItems: 'center', gap: '2px' }}>
        {side === 'sell' ? (
          <>
            {mark}
            {quantity}
          </>
        ) : (
          <>
            {quantity}
            {mark}
          </>
        )}
      </span>
    </div>
  );
}

const SPECIAL_PRICE_LABEL = { fontSize: '0.7rem', letterSpacing: '0.05em', opacity: 0.9 } as const;

function PriceCellRenderer({ data }: ICellRendererParams<LadderRow>) {
  if (!data) return null;
  if (data.isMarket) return <span style={SPECIAL_PRICE_LABEL}>成行</span>;
  if (data.isOver) return <span style={SPECIAL_PRICE_LABEL}>OVER</span>;
  if (data.isUnder) return <span style={SPECIAL_PRICE_LABEL}>UNDER</span>;
  if (data.price === null || data.price === 0) return null;
  return <span style={{ fontVariantNumeric: 'tabular-nums' }}>{formatNumber(data.price)}</span>;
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

const QTY_CELL_STYLE = { padding: '0 6px' };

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
  headerClass: 'ladder-header',
};

const getRowId = (params: GetRowIdParams<LadderRow>) => params.data.rowId;

// Builds the ladder of one frame, with each quantity's flash against the rows
// shown before.
export function ladderRows(entry: ReplayFrame | null, previous: PreviousQuantities): LadderRow[] {
  const rows = buildBookRows(entry);
  const scale = barScale(rows);
  const flashes = rowFlashes(rows, previous);
  return rows.map((row) => {
    const flash = flashes.get(row.rowId)!;
    return { ...row, scale, sellFlash: flash.sell, buyFlash: flash.buy };
  });
}

// The order book of the current frame as a ladder of 23 rows, updated in place
// by row identity.
export const OrderBookPanel = memo(function OrderBookPanel({ currentEntry }: { currentEntry: ReplayFrame | null }) {
  const previous = useRef<PreviousQuantities>(new Map());
  const rows = useMemo(() => ladderRows(currentEntry, previous.current), [currentEntry]);
  useEffect(() => {
    previous.current = previousQuantities(rows);
  }, [rows]);

  return (
    <Card data-testid="order-book" sx={{ width: 372, flexShrink: 0, p: 2, boxSizing: 'border-box' }}>
      <Typography sx={{ ...cardTitleSx, mb: 1 }}>板情報</Typography>
      <Box sx={{ '& .ag-header-cell-label': { justifyContent: 'center' } }}>
        <AgGridReact<LadderRow>
          theme={LADDER_THEME}
          rowData={rows}
          columnDefs={COLUMNS}
          defaultColDef={DEFAULT_COLUMN}
          getRowId={getRowId}
          headerHeight={28}
          rowHeight={25}
          domLayout="autoHeight"
          suppressRowHoverHighlight
          suppressCellFocus
          suppressHorizontalScroll
          animateRows={false}
        />
      </Box>
    </Card>
  );
});
