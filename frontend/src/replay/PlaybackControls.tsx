import { createContext, memo, useContext, type ComponentProps, type Dispatch, type ReactNode, type SetStateAction } from 'react';
import Box from '@mui/material/Box';
import IconButton from '@mui/material/IconButton';
import Slider from '@mui/material/Slider';
import ToggleButton from '@mui/material/ToggleButton';
import ToggleButtonGroup from '@mui/material/ToggleButtonGroup';
import Tooltip from '@mui/material/Tooltip';
import Typography from '@mui/material/Typography';
import ChevronLeftIcon from '@mui/icons-material/ChevronLeft';
import ChevronRightIcon from '@mui/icons-material/ChevronRight';
import PauseIcon from '@mui/icons-material/Pause';
import PlayArrowIcon from '@mui/icons-material/PlayArrow';
import SkipNextIcon from '@mui/icons-material/SkipNext';
import SkipPreviousIcon from '@mui/icons-material/SkipPrevious';
import {
  AFTERNOON_OPEN_MS,
  formatClock,
  MORNING_CLOSE_MS,
  SESSION_END_MS,
  SESSION_START_MS,
} from '../market/marketHelpers.ts';
import { MORNING_OPEN_MS, PLAYBACK_SPEEDS, SEEK_BUTTON_STEP_MS, timelinePercent } from './playbackClock.ts';
import type { MissingRange } from './replayModel.ts';

export interface PlaybackControlsProps {
  currentTimeMs: number;
  onSeekTime: (time: number) => void;
  isPlaying: boolean;
  setIsPlaying: Dispatch<SetStateAction<boolean>>;
  playbackSpeed: number;
  setPlaybackSpeed: (speed: number) => void;
  currentIndex: number;
  totalEntries: number;
  missingRanges: readonly MissingRange[];
  onFramePrev: () => void;
  onFrameNext: () => void;
}

const H = 3_600_000;
const MARKS = [
  [SESSION_START_MS, '8:00'],
  [9 * H, '9:00'],
  [10 * H, '10:00'],
  [11 * H, '11:00'],
  [MORNING_CLOSE_MS, '11:30'],
  [AFTERNOON_OPEN_MS, '12:30'],
  [13 * H, '13:00'],
  [14 * H, '14:00'],
  [15 * H, '15:00'],
  [SESSION_END_MS, '15:30'],
].map(([value, label]) => ({ value: value as number, label }));

const NON_TRADING_BANDS: readonly MissingRange[] = [
  [SESSION_START_MS, MORNING_OPEN_MS],
  [MORNING_CLOSE_MS, AFTERNOON_OPEN_MS],
];

const MISSING_DASH = 'repeating-linear-gradient(90deg, rgba(130,144,168,0.5) 0 3px, transparent 3px 7px)';

// A bar over the rail from one time to another; nothing when it has no width.
function TimelineBar({ range, kind }: { range: MissingRange; kind: 'band' | 'missing' }) {
  const left = timelinePercent(range[0]);
  const width = timelinePercent(range[1]) - left;
  if (width <= 0) return null;
  const look =
    kind === 'band'
      ? { bgcolor: '#0b1220', borderRadius: '2px', zIndex: 1 }
      : {
          bgcolor: '#070b14',
          backgroundImage: MISSING_DASH,
          backgroundSize: '7px 1px',
          backgroundPosition: 'center',
          backgroundRepeat: 'repeat-x',
          zIndex: 2,
        };
  return (
    <Box
      data-testid={kind === 'band' ? 'non-trading-band' : 'missing-range'}
      sx={{
        position: 'absolute',
        top: '50%',
        transform: 'translateY(-50%)',
        height: '6px',
        left: `${left}%`,
        width: `${width}%`,
        pointerEvents: 'none',
        ...look,
      }}
    />
  );
}

// The bands and missing ranges live inside the slider's rail, so they follow
// it exactly; they stack over the rail and track and under the thumb.
const MissingRangesContext = createContext<readonly MissingRange[]>([]);

function RailWithBands({ ownerState: _ownerState, ...rest }: ComponentProps<'span'> & { ownerState?: unknown }) {
  const missingRanges = useContext(MissingRangesContext);
  return (
    <span {...rest}>
      {NON_TRADING_BANDS.map((range) => (
        <TimelineBar key={`band-${range[0]}`} range={range} kind="band" />
      ))}
      {missingRanges.map((range, i) => (
        <TimelineBar key={`missing-${i}`} range={range} kind="missing" />
      ))}
    </span>
  );
}

const SLIDER_LOOK = {
  height: 3,
  '& .MuiSlider-rail': { bgcolor: 'rgba(148,163,184,0.12)', opacity: 1, height: 3 },
  '& .MuiSlider-track': { background: 'linear-gradient(90deg, #0ea5e9, #38bdf8)', border: 'none', height: 3 },
  '& .MuiSlider-thumb': { width: 13, height: 13, bgcolor: '#38bdf8', zIndex: 3 },
  '& .MuiSlider-mark': { display: 'none' },
  '& .MuiSlider-markLabel': { fontSize: '0.7rem', color: '#64748b' },
  '& .MuiSlider-markLabel[data-index="0"]': { transform: 'translateX(0%)' },
  [`& .MuiSlider-markLabel[data-index="${MARKS.length - 1}"]`]: { transform: 'translateX(-100%)' },
};

const Timeline = memo(function Timeline({
  currentTimeMs,
  onSeekTime,
  missingRanges,
}: Pick<PlaybackControlsProps, 'currentTimeMs' | 'onSeekTime' | 'missingRanges'>) {
  return (
    <MissingRangesContext.Provider value={missingRanges}>
      <Box sx={{ px: 1 }}>
        <Slider
          aria-label="再生位置"
          min={SESSION_START_MS}
          max={SESSION_END_MS}
          step={1}
          value={currentTimeMs}
          marks={MARKS}
          valueLabelDisplay="off"
          onChange={(_event, value) => onSeekTime(value as number)}
          slots={{ rail: RailWithBands }}
          sx={SLIDER_LOOK}
        />
      </Box>
    </MissingRangesContext.Provider>
  );
});

function HoverButton({
  title,
  disabled,
  onClick,
  children,
}: {
  title: string;
  disabled: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <Tooltip title={title}>
      {/* A disabled button takes no hover; the span keeps the hover text. */}
      <span>
        <IconButton aria-label={title} size="small" disabled={disabled} onClick={onClick} sx={{ color: '#94a3b8' }}>
          {children}
        </IconButton>
      </span>
    </Tooltip>
  );
}

// The transport bar: the time line above the buttons, clock, speeds and the
// frame counter.
export const PlaybackControls = memo(function PlaybackControls(props: PlaybackControlsProps) {
  const { currentTimeMs, onSeekTime, isPlaying, setIsPlaying, playbackSpeed, setPlaybackSpeed } = props;
  const { currentIndex, totalEntries, missingRanges, onFramePrev, onFrameNext } = props;
  return (
    <Box
      data-testid="playback-controls"
      sx={{
        flexShrink: 0,
        bgcolor: '#0d1526',
        border: '1px solid rgba(148,163,184,0.09)',
        borderRadius: '6px',
        boxShadow: '0 4px 20px rgba(0,0,0,0.45)',
        px: 2,
        pt: 1,
        pb: 1,
      }}
    >
      <Timeline currentTimeMs={currentTimeMs} onSeekTime={onSeekTime} missingRanges={missingRanges} />
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
        <HoverButton title="1コマ戻る (,)" disabled={currentIndex <= 0} onClick={onFramePrev}>
          <ChevronLeftIcon />
        </HoverButton>
        <HoverButton
          title="1分戻る"
          disabled={currentTimeMs <= SESSION_START_MS}
          onClick={() => onSeekTime(Math.max(currentTimeMs - SEEK_BUTTON_STEP_MS, SESSION_START_MS))}
        >
          <SkipPreviousIcon />
        </HoverButton>
        <IconButton
          aria-label={isPlaying ? '一時停止' : '再生'}
          onClick={() => setIsPlaying((playing) => !playing)}
          sx={{
            width: 32,
            height: 32,
            bgcolor: '#38bdf8',
            color: '#060b18',
            '&:hover': { bgcolor: '#7dd3fc' },
          }}
        >
          {isPlaying ? <PauseIcon fontSize="small" /> : <PlayArrowIcon fontSize="small" />}
        </IconButton>
        <HoverButton
          title="1分進む"
          disabled={currentTimeMs >= SESSION_END_MS}
          onClick={() => onSeekTime(Math.min(currentTimeMs + SEEK_BUTTON_STEP_MS, SESSION_END_MS))}
        >
          <SkipNextIcon />
        </HoverButton>
        <HoverButton title="1コマ進む (.)" disabled={currentIndex >= totalEntries - 1} onClick={onFrameNext}>
          <ChevronRightIcon />
        </HoverButton>
        <Typography
          data-testid="replay-clock"
          sx={{ fontFamily: 'monospace', fontSize: '0.95rem', color: '#e2e8f0', mx: 1.5, fontVariantNumeric: 'tabular-nums' }}
        >
          {formatClock(currentTimeMs)}
        </Typography>
        <Typography sx={{ fontSize: '0.75rem', color: '#8892a4', mr: 0.5 }}>倍速</Typography>
        <ToggleButtonGroup
          exclusive
          size="small"
          value={playbackSpeed}
          onChange={(_event, speed: number | null) => {
            if (speed !== null) setPlaybackSpeed(speed);
          }}
        >
          {PLAYBACK_SPEEDS.map((speed) => (
            <ToggleButton key={speed} value={speed} sx={{ px: 1, py: 0.25, fontSize: '0.75rem' }}>
              {`${speed}x`}
            </ToggleButton>
          ))}
        </ToggleButtonGroup>
        <Typography
          data-testid="frame-counter"
          sx={{ ml: 'auto', fontFamily: 'monospace', fontSize: '0.8rem', color: '#8892a4', fontVariantNumeric: 'tabular-nums' }}
        >
          {`${currentIndex === -1 ? '–' : currentIndex + 1} / ${totalEntries}`}
        </Typography>
      </Box>
    </Box>
  );
});
