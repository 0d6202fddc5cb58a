import { memo, useCallback, useEffect, useRef, useState, type CSSProperties, type Dispatch, type SetStateAction } from 'react';
import Alert from '@mui/material/Alert';
import Box from '@mui/material/Box';
import Chip from '@mui/material/Chip';
import IconButton from '@mui/material/IconButton';
import Typography from '@mui/material/Typography';
import ArrowBackIcon from '@mui/icons-material/ArrowBack';
import { buildFrameTimeIndex, SESSION_START_MS, timeOfDayMs } from '../market/marketHelpers.ts';
import { MinuteChart } from '../market/MinuteChart.tsx';
import { OrderBookPanel } from '../market/OrderBookPanel.tsx';
import { SummaryPanel } from '../market/SummaryPanel.tsx';
import { TickFlowPanel } from '../market/TickFlowPanel.tsx';
import { KeyboardHelpDialog } from './KeyboardHelpDialog.tsx';
import { LoadingFace } from './LoadingFace.tsx';
import { CLOCK_INTERVAL_MS, clockStep, frameIndexAt, keyAction } from './playbackClock.ts';
import { PlaybackControls } from './PlaybackControls.tsx';
import { startReplayLoad } from './replayLoad.ts';
import type { Instrument, MissingRange, ReplayFrame } from './replayModel.ts';
import { palette } from '../shell/palette.ts';

export interface PlaybackViewProps {
  // The recording's path relative to the data folder.
  filename: string;
  // Leaves the replay for the saved data page.
  onBack: () => void;
}

interface ModelState {
  entries: ReplayFrame[];
  frameTimeIndex: Float64Array;
  missingRanges: MissingRange[];
  loading: boolean;
  progress: number;
  error: string | null;
}

const NO_FRAMES: ReplayFrame[] = [];
const LOADING: ModelState = {
  entries: NO_FRAMES,
  frameTimeIndex: new Float64Array(0),
  missingRanges: [],
  loading: true,
  progress: 0,
  error: null,
};

// Replays one recording: loads it through the playback events, runs its own
// clock over the trading day, and hands the current frame and position to the
// market views.
export function PlaybackView({ filename, onBack }: PlaybackViewProps) {
  const [model, setModel] = useState<ModelState>(LOADING);
  const [currentTimeMs, setCurrentTimeMs] = useState(SESSION_START_MS);
  const [currentIndex, setCurrentIndex] = useState(-1);
  const [isPlaying, setIsPlaying] = useState(false);
  const [playbackSpeed, setPlaybackSpeed] = useState(1);
  const [helpOpen, setHelpOpen] = useState(false);

  // The clock, the keys and the seeks read the newest values here, so none of
  // them has to be made again when these change. A seek or a tick writes the
  // new time here at once, so a second step before the next redraw builds on it.
  const latest = useRef({ currentTimeMs, currentIndex, playbackSpeed, helpOpen, frameTimeIndex: model.frameTimeIndex });
  latest.current = { currentTimeMs, currentIndex, playbackSpeed, helpOpen, frameTimeIndex: model.frameTimeIndex };

  useEffect(() => {
    setModel(LOADING);
    setCurrentTimeMs(SESSION_START_MS);
    setCurrentIndex(-1);
    const load = startReplayLoad(filename, {
      progress: (value) => setModel((m) => ({ ...m, progress: value })),
      complete: (entries, missingRanges) => {
        const frameTimeIndex = buildFrameTimeIndex(entries);
        latest.current.frameTimeIndex = frameTimeIndex;
        setModel((m) => ({ ...m, entries, frameTimeIndex, missingRanges, loading: false }));
        if (entries.length > 0) {
          // Opens at the last frame of the first recorded second.
          const start = timeOfDayMs(entries[0].ms);
          latest.current.currentTimeMs = start;
          setCurrentTimeMs(start);
          setCurrentIndex(frameIndexAt(frameTimeIndex, start));
        } else {
          setCurrentIndex(-1);
        }
      },
      fail: (text) => setModel((m) => ({ ...m, error: text, loading: false })),
    });
    return () => load.stop();
  }, [filename]);

  const seekToTime = useCallback((time: number) => {
    const index = frameIndexAt(latest.current.frameTimeIndex, time);
    latest.current.currentTimeMs = time;
    latest.current.currentIndex = index;
    setCurrentTimeMs(time);
    setCurrentIndex(index);
  }, []);

  const goToFrame = useCallback((position: number) => {
    const index = latest.current.frameTimeIndex;
    if (index.length === 0) return;
    const i = Math.min(Math.max(position, 0), index.length - 1);
    // The position is stored before any state is set, so the next step
    // builds on it whatever a redraw does.
    latest.current.currentIndex = i;
    latest.current.currentTimeMs = index[i];
    setIsPlaying(false);
    setCurrentIndex(i);
    setCurrentTimeMs(index[i]);
  }, []);

  // The clock: real elapsed time times the speed, every 100 ms while playing.
  useEffect(() => {
    if (!isPlaying) return;
    let lastTick = Date.now();
    const timer = window.setInterval(() => {
      const now = Date.now();
      const elapsed = now - lastTick;
      lastTick = now;
      const { time, stop } = clockStep(latest.current.currentTimeMs, elapsed, latest.current.playbackSpeed);
      if (stop) setIsPlaying(false);
      seekToTime(time);
    }, CLOCK_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [isPlaying, seekToTime]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const now = latest.current;
      const result = keyAction(event, {
        helpOpen: now.helpOpen,
        currentTimeMs: now.currentTimeMs,
        currentIndex: now.currentIndex,
        totalEntries: now.frameTimeIndex.length,
        playbackSpeed: now.playbackSpeed,
      });
      if (!result) return;
      if (result.preventDefault) event.preventDefault();
      const { action } = result;
      switch (action.type) {
        case 'toggle-help':
          latest.current.helpOpen = !now.helpOpen;
          setHelpOpen((open) => !open);
          break;
        case 'toggle-play':
          setIsPlaying((playing) => !playing);
          break;
        case 'seek':
          seekToTime(action.time);
          break;
        case 'frame':
          goToFrame(action.index);
          break;
        case 'speed':
          latest.current.playbackSpeed = action.speed;
          setPlaybackSpeed(action.speed);
          break;
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [seekToTime, goToFrame]);

  const onFramePrev = useCallback(() => goToFrame(latest.current.currentIndex - 1), [goToFrame]);
  const onFrameNext = useCallback(() => goToFrame(latest.current.currentIndex + 1), [goToFrame]);
  const closeHelp = useCallback(() => {
    latest.current.helpOpen = false;
    setHelpOpen(false);
  }, []);

  if (model.loading) return <LoadingFace progress={model.progress} />;
  if (model.error !== null) {
    return (
      <Alert severity="error" data-testid="replay-error">
        {model.error}
      </Alert>
    );
  }

  const { entries } = model;
  const currentEntry = currentIndex >= 0 ? (entries[currentIndex] ?? null) : null;
  return (
    <div data-testid="replay" style={REPLAY_COLUMN}>
      <ReplayHeader instrument={currentEntry?.instrument ?? null} onBack={onBack} />
      <div style={BODY_ROW}>
        <div style={LEFT_COLUMN}>
          <OrderBookPanel currentEntry={currentEntry} />
          <TickFlowPanel entries={entries} currentIndex={currentIndex} />
        </div>
        <div style={RIGHT_COLUMN}>
          <SummaryPanel currentEntry={currentEntry} />
          <MinuteChart entries={entries} currentIndex={currentIndex} onSeek={seekToTime} />
        </div>
      </div>
      <PlaybackControls
        currentTimeMs={currentTimeMs}
        onSeekTime={seekToTime}
        isPlaying={isPlaying}
        setIsPlaying={setIsPlaying as Dispatch<SetStateAction<boolean>>}
        playbackSpeed={playbackSpeed}
        setPlaybackSpeed={setPlaybackSpeed}
        currentIndex={currentIndex}
        totalEntries={entries.length}
        missingRanges={model.missingRanges}
        onFramePrev={onFramePrev}
        onFrameNext={onFrameNext}
      />
      <KeyboardHelpDialog open={helpOpen} onClose={closeHelp} />
    </div>
  );
}

// The replay's layout, as plain styles: it is drawn again at every clock step.
const REPLAY_COLUMN: CSSProperties = {
  display: 'flex',
  flexDirection: 'column',
  height: '100%',
  gap: '8px',
  padding: '10px',
  overflow: 'hidden',
  boxSizing: 'border-box',
};
const BODY_ROW: CSSProperties = { display: 'flex', flex: 1, minHeight: 0, gap: '8px' };
const LEFT_COLUMN: CSSProperties = { display: 'flex', alignItems: 'flex-start', gap: '8px', flexShrink: 0 };
const RIGHT_COLUMN: CSSProperties = { display: 'flex', flexDirection: 'column', flex: 1, minWidth: 0, gap: '8px' };

// Frames after one header share its instrument object, so the header is drawn
// again only when the security changes.
const ReplayHeader = memo(function ReplayHeader({
  instrument,
  onBack,
}: {
  instrument: Instrument | null;
  onBack: () => void;
}) {
  const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexShrink: 0 }}>
      <IconButton aria-label="戻る" size="small" onClick={onBack} sx={{ color: palette.slate700, '&:hover': { color: palette.slate400 } }}>
        <ArrowBackIcon sx={{ fontSize: 18 }} />
      </IconButton>
      <Typography data-testid="instrument-name" sx={{ fontSize: '1rem', fontWeight: 'bold', color: palette.slate200 }}>
        {text(instrument?.name) ?? '読み込み中...'}
      </Typography>
      <Chip
        data-testid="instrument-symbol"
        size="small"
        color="primary"
        label={instrument ? (instrument.symbol ?? '-') : '-'}
        sx={{ fontFamily: 'monospace' }}
      />
      <Chip data-testid="instrument-exchange" size="small" label={text(instrument?.exchange) ?? '-'} />
    </Box>
  );
});
