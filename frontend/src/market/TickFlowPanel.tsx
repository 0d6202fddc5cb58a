import { memo, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { styled } from '@mui/material/styles';
import type { ReplayFrame } from './recordLine.ts';
import { CARD_STYLE, CARD_TITLE_STYLE } from './cardStyles.ts';
import { largestDelta, TickFlowState } from './tickFlow.ts';
import { TickFlowRow } from './TickFlowRow.tsx';
import { palette } from '../shell/palette.ts';

const CARD: CSSProperties = { ...CARD_STYLE, width: '196px', flexShrink: 0, padding: '12px' };
const LIST_HEIGHT = 528;
// Rows drawn beyond each edge of the list's window.
const OVERSCAN = 1;
// Its own narrower scroll bar with a fainter thumb.
const TickList = styled('div')({
  height: `${LIST_HEIGHT}px`,
  overflowY: 'auto',
  contain: 'strict',
  '&::-webkit-scrollbar': { width: '3px' },
  '&::-webkit-scrollbar-thumb': { background: 'rgba(148,163,184,0.15)' },
});
const EMPTY: CSSProperties = { fontSize: '0.8rem', color: palette.slate500, padding: '8px' };

// The trades of the day up to the current frame, newest first.
export const TickFlowPanel = memo(function TickFlowPanel({
  entries,
  currentIndex,
}: {
  entries: readonly ReplayFrame[];
  currentIndex: number;
}) {
  const state = useRef<TickFlowState>(null);
  state.current ??= new TickFlowState();
  // Taking in the same position twice adds nothing, so this stays safe when
  // a render is repeated.
  const rows = useMemo(() => {
    state.current!.advance(entries, currentIndex);
    return state.current!.visible(currentIndex);
  }, [entries, currentIndex]);
  const largest = largestDelta(rows);

  // Back to the top when a new trade arrives. Whether the list is scrolled is
  // kept from its scroll events, so that the common case (already at the top)
  // touches no layout while playing.
  const list = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const scrolledDown = useRef(false);
  const newestKey = rows.length > 0 ? rows[0].key : null;
  useLayoutEffect(() => {
    if (list.current && scrolledDown.current) list.current.scrollTop = 0;
  }, [newestKey]);

  // Every row has the same two lines, so its height, read once from the first
  // row drawn, places any row: only the rows in the list's window (and a few
  // beyond) are drawn, over a block as tall as all of them. At 60x a clock
  // step brings about as many trades as the window holds.
  const [rowHeight, setRowHeight] = useState(0);
  const hasRows = rows.length > 0;
  useLayoutEffect(() => {
    if (rowHeight > 0 || !hasRows) return;
    const first = list.current?.querySelector<HTMLElement>('[data-testid="tick-row"]');
    const height = first?.getBoundingClientRect().height ?? 0;
    if (height > 0) setRowHeight(height);
  }, [rowHeight, hasRows]);
  const windowed = rowHeight > 0;
  const from = windowed ? Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN) : 0;
  const to = windowed ? Math.floor((scrollTop + LIST_HEIGHT) / rowHeight) + 1 + OVERSCAN : rows.length;
  const shown = rows.slice(from, to);
  // A row element stays in its place in the window and takes the trade that
  // moves there: a step rewrites texts and colours instead of making rows.
  const drawn = shown.map((row, i) => <TickFlowRow key={windowed ? i : row.key} row={row} largest={largest} />);

  return (
    <div data-testid="tick-flow" style={CARD}>
      <div style={{ ...CARD_TITLE_STYLE, marginBottom: '8px' }}>ティックフロー</div>
      <TickList
        ref={list}
        onScroll={(event) => {
          const top = event.currentTarget.scrollTop;
          scrolledDown.current = top > 0;
          setScrollTop(top);
        }}
        data-testid="tick-list"
      >
        {rows.length === 0 ? (
          <div style={EMPTY}>データなし</div>
        ) : windowed ? (
          <div
            style={{
              height: `${rows.length * rowHeight}px`,
              paddingTop: `${from * rowHeight}px`,
              boxSizing: 'border-box',
            }}
          >
            {drawn}
          </div>
        ) : (
          drawn
        )}
      </TickList>
    </div>
  );
});
