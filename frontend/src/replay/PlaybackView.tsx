import {
  memo,
  useCallback,
  useEffect,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type SetStateAction,
} from 'react';
import Alert from '@mui/material/Alert';
import Box from '@mui/material/Box';
import Chip from '@mui/material/Chip';
import IconButton from '@mui/material/IconButton';
import Typography from '@mui/material/Typography';
import ArrowBackIcon from '@mui/icons-material/ArrowBack';
import { buildFrameTimeIndex, timeOfDayMs } from '../market/marketHelpers.ts';
import { MinuteChart } from '../market/MinuteChart.tsx';
import { OrderBookPanel } from '../market/OrderBookPanel.tsx';
import { SummaryPanel } from '../market/SummaryPanel.tsx';
import { TickFlowPanel } from '../market/TickFlowPanel.tsx';
import { KeyboardHelpDialog } from './KeyboardHelpDialog.tsx';
import { LoadingFace } from './LoadingFace.tsx';
import { CLOCK_INTERVAL_MS, keyAction } from './playbackClock.ts';
import { PlaybackControls } from './PlaybackControls.tsx';
import { createClockStore } from './replayClock.ts';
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
  missingRanges: MissingRange[];
  loading: boolean;
  progress: number;
  error: string | null;
}

const NO_FRAMES: ReplayFrame[] = [];
const LOADING: ModelState = { entries: NO_FRAMES, missingRanges: [], loading: true, progress: 0, error: null };

// Replays one recording: loads it through the playback events, runs its own
// clock over the trading day, and hands the current frame and position to the
// market views.
export function PlaybackView({ filename, onBack }: PlaybackViewProps) {
  const [model, setModel] = useState<ModelState>(LOADING);
  // The clock lives in a store of its own: the timer, the keys and the seeks
  // read and change it at once through it, and are made once per view.
  const [clock] = useState(createClockStore);
  const { currentTimeMs, currentIndex, isPlaying, playbackSpeed, helpOpen } = useSyncExternalStore(
    clock.subscribe,
    clock.get,
  );

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a new recording starts loading afresh
    setModel(LOADING);
    clock.dispatch({ type: 'reset' });
    const load = startReplayLoad(filename, {
      progress: (value) => setModel((m) => ({ ...m, progress: value })),
      complete: (entries, missingRanges) => {
        setModel((m) => ({ ...m, entries, missingRanges, loading: false }));
        // Opens at the last frame of the first recorded second.
        const firstFrameMs = entries.length > 0 ? timeOfDayMs(entries[0].ms) : null;
        clock.dispatch({ type: 'open', frameTimeIndex: buildFrameTimeIndex(entries), firstFrameMs });
      },
      fail: (text) => setModel((m) => ({ ...m, error: text, loading: false })),
    });
    return () => load.stop();
  }, [filename, clock]);

  const seekToTime = useCallback((time: number) => clock.dispatch({ type: 'seek', time }), [clock]);
  const setIsPlaying = useCallback(
    (playing: SetStateAction<boolean>) => clock.dispatch({ type: 'play', playing }),
    [clock],
  );
  const setPlaybackSpeed = useCallback((speed: number) => clock.dispatch({ type: 'speed', speed }), [clock]);
  const onFramePrev = useCallback(
    () => clock.dispatch({ type: 'frame', index: clock.get().currentIndex - 1 }),
    [clock],
  );
  const onFrameNext = useCallback(
    () => clock.dispatch({ type: 'frame', index: clock.get().currentIndex + 1 }),
    [clock],
  );
  const closeHelp = useCallback(() => clock.dispatch({ type: 'close-help' }), [clock]);

  // The clock: real elapsed time times the speed, every 100 ms while playing.
  useEffect(() => {
    if (!isPlaying) return;
    let lastTick = Date.now();
    const timer = window.setInterval(() => {
      const now = Date.now();
      const elapsedMs = now - lastTick;
      lastTick = now;
      clock.dispatch({ type: 'tick', elapsedMs });
    }, CLOCK_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [isPlaying, clock]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const now = clock.get();
      const result = keyAction(event, { ...now, totalEntries: now.frameTimeIndex.length });
      if (!result) return;
      if (result.preventDefault) event.preventDefault();
      clock.dispatch(result.action);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [clock]);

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
        setIsPlaying={setIsPlaying}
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
// The body gives way when the window is too low for the ladder: it is clipped
// inside its own area, so the transport bar below stays whole and on top.
const BODY_ROW: CSSProperties = { display: 'flex', flex: 1, minHeight: 0, gap: '8px', overflow: 'hidden' };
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
      <IconButton
        aria-label="戻る"
        size="small"
        onClick={onBack}
        sx={{ color: palette.slate700, '&:hover': { color: palette.slate400 } }}
      >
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
