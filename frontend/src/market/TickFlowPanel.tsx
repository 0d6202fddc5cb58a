import { memo, useLayoutEffect, useMemo, useRef, type CSSProperties } from 'react';
import { styled } from '@mui/material/styles';
import type { ReplayFrame } from './recordLine.ts';
import { CARD_STYLE, CARD_TITLE_STYLE } from './cardStyles.ts';
import { largestDelta, TickFlowState } from './tickFlow.ts';
import { TickFlowRow } from './TickFlowRow.tsx';
import { palette } from '../shell/palette.ts';

const CARD: CSSProperties = { ...CARD_STYLE, width: '196px', flexShrink: 0, padding: '12px' };
// Its own narrower scroll bar with a fainter thumb.
const TickList = styled('div')({
  height: '528px',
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
  const scrolledDown = useRef(false);
  const newestKey = rows.length > 0 ? rows[0].key : null;
  useLayoutEffect(() => {
    if (list.current && scrolledDown.current) list.current.scrollTop = 0;
  }, [newestKey]);

  return (
    <div data-testid="tick-flow" style={CARD}>
      <div style={{ ...CARD_TITLE_STYLE, marginBottom: '8px' }}>ティックフロー</div>
      <TickList
        ref={list}
        onScroll={(event) => {
          scrolledDown.current = event.currentTarget.scrollTop > 0;
        }}
        data-testid="tick-list"
      >
        {rows.length === 0 ? (
          <div style={EMPTY}>データなし</div>
        ) : (
          rows.map((row) => <TickFlowRow key={row.key} row={row} largest={largest} />)
        )}
      </TickList>
    </div>
  );
});
