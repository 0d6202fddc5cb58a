import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import Chip from '@mui/material/Chip';
import IconButton from '@mui/material/IconButton';
import Typography from '@mui/material/Typography';
import ArrowBackIcon from '@mui/icons-material/ArrowBack';
import { SESSION_END_MS, SESSION_START_MS } from '../market/marketHelpers.ts';
import { MinuteChart } from '../market/MinuteChart.tsx';
import { OrderBookPanel } from '../market/OrderBookPanel.tsx';
import type { QuoteLevel, ReplayFrame } from '../market/recordLine.ts';
import { SummaryPanel } from '../market/SummaryPanel.tsx';
import { TickFlowPanel } from '../market/TickFlowPanel.tsx';
import { LoadingFace } from '../replay/LoadingFace.tsx';
import { PlaybackControls } from '../replay/PlaybackControls.tsx';
import type { MissingRange } from '../replay/replayModel.ts';
import { palette } from './palette.ts';

// Without a GPU (Mesa's software GL: under Xvfb, in many virtual machines)
// the web engine compiles a shader the first time it draws each kind of
// thing, and the replay's faces draw many kinds the shell never does: the
// first replay opened after start-up came seconds after every later one.
// So once the shell is on screen, the faces are drawn, with a small made-up
// day, beneath the shell (which covers them, so nothing shows and nothing can
// be reached), and then removed. The loading face goes in first, alone: a
// replay opened while the rest is drawn finds it ready.
const STAGES = ['loading', 'all'] as const;
type Stage = (typeof STAGES)[number];

// Frames drawn before the first part goes in (the shell first), and while
// each part stays: the chart draws in the frame after it is made, and the
// frame after that is put together.
const FRAMES_BEFORE = 2;
const FRAMES_PER_STAGE = 3;

// Calls `done` after `count` animation frames; the returned function cancels.
function afterFrames(count: number, done: () => void): () => void {
  let id = 0;
  const step = (left: number) => {
    id = requestAnimationFrame(() => (left <= 1 ? done() : step(left - 1)));
  };
  step(count);
  return () => cancelAnimationFrame(id);
}

export function DrawingWarmUp({ onDone }: { onDone: () => void }) {
  // -1 before the first part.
  const [stage, setStage] = useState(-1);
  const done = useRef(onDone);
  useLayoutEffect(() => {
    done.current = onDone;
  });
  useEffect(() => {
    if (stage < 0) return afterFrames(FRAMES_BEFORE, () => setStage(0));
    return afterFrames(FRAMES_PER_STAGE, () => (stage + 1 < STAGES.length ? setStage(stage + 1) : done.current()));
  }, [stage]);
  if (stage < 0) return null;
  return <WarmUpFaces stage={STAGES[stage]} />;
}

const H = 3_600_000;
const M = 60_000;
const noop = () => {};

function WarmUpFaces({ stage }: { stage: Stage }) {
  const [{ entries, missingRanges }] = useState(madeUpDay);
  const last = entries.length - 1;
  const current = entries[last];
  const all = stage === 'all';
  return (
    <div aria-hidden inert style={BENEATH}>
      <div style={COLUMN}>
        {all && (
          <div style={HEADER}>
            <IconButton size="small" sx={{ color: palette.slate700 }}>
              <ArrowBackIcon sx={{ fontSize: 18 }} />
            </IconButton>
            <Typography sx={{ fontSize: '1rem', fontWeight: 'bold', color: palette.slate200 }}>
              {current.instrument.name}
            </Typography>
            <Chip size="small" color="primary" label={current.instrument.symbol} sx={{ fontFamily: 'monospace' }} />
            <Chip size="small" label={current.instrument.exchange} />
          </div>
        )}
        <div style={ROW}>
          <div style={LEFT}>
            {all && <OrderBookPanel currentEntry={current} />}
            {all && <TickFlowPanel entries={entries} currentIndex={last} />}
          </div>
          <div style={RIGHT}>
            {all && <SummaryPanel currentEntry={current} />}
            {all && <MinuteChart entries={entries} currentIndex={last} onSeek={noop} />}
          </div>
        </div>
        {all && (
          <PlaybackControls
            currentTimeMs={9 * H + 4 * M}
            onSeekTime={noop}
            isPlaying={false}
            setIsPlaying={noop}
            playbackSpeed={1}
            setPlaybackSpeed={noop}
            currentIndex={last}
            totalEntries={entries.length}
            missingRanges={missingRanges}
            onFramePrev={noop}
            onFrameNext={noop}
          />
        )}
      </div>
      {(all || stage === 'loading') && (
        <div style={LOADING_ROW}>
          <LoadingFace progress={0} />
          <LoadingFace progress={42} />
        </div>
      )}
    </div>
  );
}

// Five recorded minutes from 09:00, a frame every five seconds, with every
// kind of value the views draw.
function madeUpDay(): { entries: ReplayFrame[]; missingRanges: MissingRange[] } {
  const instrument = { symbol: '0000', name: '銘柄', exchange: '東証' };
  const opening = new Date(2025, 0, 31, 9, 0, 0).getTime();
  const entries: ReplayFrame[] = [];
  let volume = 0;
  for (let i = 0; i < 60; i++) {
    const price = 1000 + ((i * 7) % 11) - 5;
    volume += 100 * (1 + (i % 4));
    const level = (n: number, side: number): QuoteLevel => ({
      price: price + side * (n + (side > 0 ? 1 : 0)),
      qty: 100 * (1 + ((n * 13 + i) % 40)),
    });
    const asks = Array.from({ length: 10 }, (_, n) => level(n, 1));
    const bids = Array.from({ length: 10 }, (_, n) => level(n, -1));
    asks[0].condition = 'special';
    bids[0].condition = 'caution';
    entries.push({
      ms: opening + i * 5000,
      instrument,
      board: {
        quotes: { asks, bids, marketSellQty: 300, marketBuyQty: 500, overQty: 120_000, underQty: 110_000 },
        trade: {
          price,
          time: new Date(opening + i * 5000).toISOString(),
          change: price - 1000,
          changePercent: (price - 1000) / 10,
        },
        daily: { open: 1000, high: 1005, low: 995, previousClose: 1000, volume, vwap: 1000.5 },
        marketCap: price * 1e9,
      },
    });
  }
  return {
    entries,
    missingRanges: [
      [SESSION_START_MS, 9 * H],
      [9 * H + 5 * M, SESSION_END_MS],
    ],
  };
}

// Fixed over the main area, beneath everything the shell draws.
const BENEATH: CSSProperties = {
  position: 'fixed',
  left: 250,
  top: 16,
  right: 16,
  bottom: 16,
  zIndex: -1,
  pointerEvents: 'none',
  overflow: 'hidden',
};
const COLUMN: CSSProperties = {
  display: 'flex',
  flexDirection: 'column',
  height: '100%',
  gap: '8px',
  padding: '10px',
  boxSizing: 'border-box',
};
const HEADER: CSSProperties = { display: 'flex', alignItems: 'center', gap: '8px', flexShrink: 0 };
const ROW: CSSProperties = { display: 'flex', flex: 1, minHeight: 0, gap: '8px' };
const LEFT: CSSProperties = { display: 'flex', alignItems: 'flex-start', gap: '8px', flexShrink: 0 };
const RIGHT: CSSProperties = { display: 'flex', flexDirection: 'column', flex: 1, minWidth: 0, gap: '8px' };
const LOADING_ROW: CSSProperties = { position: 'absolute', inset: 0, display: 'flex', pointerEvents: 'none' };
