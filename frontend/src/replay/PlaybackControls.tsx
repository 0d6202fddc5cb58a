import {
  memo,
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type Dispatch,
  type ReactNode,
  type SetStateAction,
} from 'react';
import IconButton from '@mui/material/IconButton';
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
import {
  crowdedLabels,
  MORNING_OPEN_MS,
  PLAYBACK_SPEEDS,
  SEEK_BUTTON_STEP_MS,
  timelinePercent,
} from './playbackClock.ts';
import type { MissingRange } from './replayModel.ts';
import { palette } from '../shell/palette.ts';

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
  const look: CSSProperties =
    kind === 'band'
      ? { background: palette.timelineBand, borderRadius: '2px', zIndex: 1 }
      : {
          backgroundColor: palette.timelineGap,
          backgroundImage: MISSING_DASH,
          backgroundSize: '7px 1px',
          backgroundPosition: 'center',
          backgroundRepeat: 'repeat-x',
          zIndex: 2,
        };
  return (
    <div
      data-testid={kind === 'band' ? 'non-trading-band' : 'missing-range'}
      style={{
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

const RAIL_AREA: CSSProperties = { position: 'relative', height: '20px', cursor: 'pointer', touchAction: 'none' };
const RAIL: CSSProperties = {
  position: 'absolute',
  left: 0,
  right: 0,
  top: '50%',
  height: '3px',
  transform: 'translateY(-50%)',
  background: 'rgba(148,163,184,0.12)',
  borderRadius: '2px',
};
// The track and the thumb move by transforms only: the clock moves them ten
// times a second, and a transform costs no layout.
const TRACK: CSSProperties = {
  position: 'absolute',
  left: 0,
  top: '50%',
  width: '100%',
  height: '3px',
  marginTop: '-1.5px',
  transformOrigin: 'left center',
  background: `linear-gradient(90deg, ${palette.sky500}, ${palette.sky400})`,
  borderRadius: '2px',
};
// As wide as the rail, so that a shift by a percentage of its own width is
// that percentage of the time line.
const THUMB_CARRIAGE: CSSProperties = { position: 'absolute', inset: 0, zIndex: 3, pointerEvents: 'none' };
const THUMB: CSSProperties = {
  position: 'absolute',
  left: 0,
  top: '50%',
  width: '13px',
  height: '13px',
  borderRadius: '50%',
  background: palette.sky400,
  transform: 'translate(-50%, -50%)',
  outline: 'none',
};
const LABELS: CSSProperties = { position: 'relative', height: '18px' };
const LABEL: CSSProperties = {
  position: 'absolute',
  top: '2px',
  fontSize: '0.7rem',
  color: palette.slate500,
  whiteSpace: 'nowrap',
};

// What does not move while the clock runs: the rail, its bands and ranges.
const StaticRail = memo(function StaticRail({ missingRanges }: { missingRanges: readonly MissingRange[] }) {
  return (
    <>
      <div style={RAIL} />
      {NON_TRADING_BANDS.map((range) => (
        <TimelineBar key={`band-${range[0]}`} range={range} kind="band" />
      ))}
      {missingRanges.map((range, i) => (
        <TimelineBar key={`missing-${i}`} range={range} kind="missing" />
      ))}
    </>
  );
});

// The labels' places along the line: the first starts at its mark, the
// last ends at it, the others are centred on theirs.
const LABEL_SHIFT = MARKS.map((_, i) => (i === 0 ? 0 : i === MARKS.length - 1 ? 1 : 0.5));
// The least room between two labels shown side by side.
const LABEL_GAP_PX = 6;
// Where room is short, the edges of the midday break keep their labels
// before the hours beside them.
const LABELS_FIRST = [MORNING_CLOSE_MS, AFTERNOON_OPEN_MS].map((time) => MARKS.findIndex((m) => m.value === time));

// In a narrow window some labels would run into each other ("15:0015:30"):
// those give way, measured afresh whenever the line or a label changes size.
const MarkLabels = memo(function MarkLabels() {
  const row = useRef<HTMLDivElement>(null);
  const [hidden, setHidden] = useState<ReadonlySet<number>>(() => new Set());
  useLayoutEffect(() => {
    const line = row.current!;
    const labels = Array.from(line.children) as HTMLElement[];
    const place = () => {
      const width = line.clientWidth;
      const boxes = labels.map((label, i) => {
        const size = label.getBoundingClientRect().width;
        const left = (timelinePercent(MARKS[i].value) / 100) * width - LABEL_SHIFT[i] * size;
        return [left, left + size] as const;
      });
      const next = crowdedLabels(boxes, LABEL_GAP_PX, LABELS_FIRST);
      setHidden((shown) => (shown.size === next.size && [...next].every((i) => shown.has(i)) ? shown : next));
    };
    place();
    const observer = new ResizeObserver(place);
    observer.observe(line);
    for (const label of labels) observer.observe(label);
    return () => observer.disconnect();
  }, []);
  return (
    <div ref={row} style={LABELS}>
      {MARKS.map((mark, i) => (
        <span
          key={mark.value}
          data-testid="timeline-label"
          aria-hidden={hidden.has(i) || undefined}
          style={{
            ...LABEL,
            left: `${timelinePercent(mark.value)}%`,
            transform: `translateX(${-LABEL_SHIFT[i] * 100}%)`,
            visibility: hidden.has(i) ? 'hidden' : undefined,
          }}
        >
          {mark.label}
        </span>
      ))}
    </div>
  );
});

// The time line from 08:00 to 15:30: dragging or clicking it seeks, in steps
// of 1 ms. Built from plain elements, since the clock moves it ten times a
// second.
const Timeline = memo(function Timeline({
  currentTimeMs,
  onSeekTime,
  missingRanges,
}: Pick<PlaybackControlsProps, 'currentTimeMs' | 'onSeekTime' | 'missingRanges'>) {
  const area = useRef<HTMLDivElement>(null);
  const seekAt = (clientX: number) => {
    const box = area.current!.getBoundingClientRect();
    const share = box.width > 0 ? Math.min(Math.max((clientX - box.left) / box.width, 0), 1) : 0;
    onSeekTime(Math.round(SESSION_START_MS + share * (SESSION_END_MS - SESSION_START_MS)));
  };
  const percent = Math.min(Math.max(timelinePercent(currentTimeMs), 0), 100);
  return (
    <div style={{ padding: '0 8px' }}>
      <div
        ref={area}
        style={RAIL_AREA}
        onPointerDown={(event) => {
          event.currentTarget.setPointerCapture(event.pointerId);
          seekAt(event.clientX);
        }}
        onPointerMove={(event) => {
          if (event.currentTarget.hasPointerCapture(event.pointerId)) seekAt(event.clientX);
        }}
      >
        <StaticRail missingRanges={missingRanges} />
        <div style={{ ...TRACK, transform: `scaleX(${percent / 100})` }} />
        <div style={{ ...THUMB_CARRIAGE, transform: `translateX(${percent}%)` }}>
          <div
            role="slider"
            aria-label="再生位置"
            aria-valuemin={SESSION_START_MS}
            aria-valuemax={SESSION_END_MS}
            aria-valuenow={currentTimeMs}
            aria-valuetext={formatClock(currentTimeMs)}
            style={THUMB}
          />
        </div>
      </div>
      <MarkLabels />
    </div>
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
        <IconButton
          aria-label={title}
          size="small"
          disabled={disabled}
          onClick={onClick}
          sx={{ color: palette.slate400 }}
        >
          {children}
        </IconButton>
      </span>
    </Tooltip>
  );
}

const TransportButtons = memo(function TransportButtons({
  isPlaying,
  atStart,
  atEnd,
  prevDisabled,
  nextDisabled,
  onFramePrev,
  onFrameNext,
  onMinuteBack,
  onMinuteForward,
  onTogglePlay,
}: {
  isPlaying: boolean;
  atStart: boolean;
  atEnd: boolean;
  prevDisabled: boolean;
  nextDisabled: boolean;
  onFramePrev: () => void;
  onFrameNext: () => void;
  onMinuteBack: () => void;
  onMinuteForward: () => void;
  onTogglePlay: () => void;
}) {
  return (
    <>
      <HoverButton title="1コマ戻る (,)" disabled={prevDisabled} onClick={onFramePrev}>
        <ChevronLeftIcon />
      </HoverButton>
      <HoverButton title="1分戻る" disabled={atStart} onClick={onMinuteBack}>
        <SkipPreviousIcon />
      </HoverButton>
      <IconButton
        aria-label={isPlaying ? '一時停止' : '再生'}
        onClick={onTogglePlay}
        sx={{
          width: 32,
          height: 32,
          bgcolor: palette.sky400,
          color: palette.night,
          '&:hover': { bgcolor: palette.sky300 },
        }}
      >
        {isPlaying ? <PauseIcon fontSize="small" /> : <PlayArrowIcon fontSize="small" />}
      </IconButton>
      <HoverButton title="1分進む" disabled={atEnd} onClick={onMinuteForward}>
        <SkipNextIcon />
      </HoverButton>
      <HoverButton title="1コマ進む (.)" disabled={nextDisabled} onClick={onFrameNext}>
        <ChevronRightIcon />
      </HoverButton>
    </>
  );
});

const SpeedButtons = memo(function SpeedButtons({
  playbackSpeed,
  setPlaybackSpeed,
}: Pick<PlaybackControlsProps, 'playbackSpeed' | 'setPlaybackSpeed'>) {
  return (
    <>
      <Typography sx={{ fontSize: '0.75rem', color: palette.mutedText, mr: 0.5, whiteSpace: 'nowrap' }}>
        倍速
      </Typography>
      <ToggleButtonGroup
        exclusive
        size="small"
        value={playbackSpeed}
        onChange={(_event, speed: number | null) => {
          // Pressing the selected speed again changes nothing.
          if (speed !== null) setPlaybackSpeed(speed);
        }}
      >
        {PLAYBACK_SPEEDS.map((speed) => (
          <ToggleButton key={speed} value={speed} sx={{ px: 1, py: 0.25, fontSize: '0.75rem' }}>
            {`${speed}x`}
          </ToggleButton>
        ))}
      </ToggleButtonGroup>
    </>
  );
});

const PANEL = {
  flexShrink: 0,
  background: palette.navy,
  border: '1px solid rgba(148,163,184,0.09)',
  borderRadius: '6px',
  boxShadow: '0 4px 20px rgba(0,0,0,0.45)',
  padding: '8px 16px',
} as const;
// In a narrow window the counter moves to a line of its own rather than
// breaking its text (or the speed label's) over several lines.
const ROW = { display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: '4px' } as const;
const CLOCK = {
  fontFamily: 'monospace',
  fontSize: '0.95rem',
  color: palette.slate200,
  margin: '0 12px',
  fontVariantNumeric: 'tabular-nums',
  whiteSpace: 'nowrap',
} as const;
const COUNTER = {
  marginLeft: 'auto',
  fontFamily: 'monospace',
  fontSize: '0.8rem',
  color: palette.mutedText,
  fontVariantNumeric: 'tabular-nums',
  whiteSpace: 'nowrap',
} as const;

// The transport bar: the time line above the buttons, clock, speeds and the
// frame counter. Only the time line, the clock and the counter change at every
// step of the clock; the buttons are drawn again only when their state does.
export const PlaybackControls = memo(function PlaybackControls(props: PlaybackControlsProps) {
  const { currentTimeMs, onSeekTime, isPlaying, setIsPlaying, playbackSpeed, setPlaybackSpeed } = props;
  const { currentIndex, totalEntries, missingRanges, onFramePrev, onFrameNext } = props;
  // The minute buttons read the newest time here, so they are made once and
  // the buttons are not drawn again at every step of the clock.
  const time = useRef(currentTimeMs);
  useLayoutEffect(() => {
    time.current = currentTimeMs;
  }, [currentTimeMs]);
  const onMinuteBack = useCallback(
    () => onSeekTime(Math.max(time.current - SEEK_BUTTON_STEP_MS, SESSION_START_MS)),
    [onSeekTime],
  );
  const onMinuteForward = useCallback(
    () => onSeekTime(Math.min(time.current + SEEK_BUTTON_STEP_MS, SESSION_END_MS)),
    [onSeekTime],
  );
  const onTogglePlay = useCallback(() => setIsPlaying((playing) => !playing), [setIsPlaying]);
  return (
    <div data-testid="playback-controls" style={PANEL}>
      <Timeline currentTimeMs={currentTimeMs} onSeekTime={onSeekTime} missingRanges={missingRanges} />
      <div style={ROW}>
        <TransportButtons
          isPlaying={isPlaying}
          atStart={currentTimeMs <= SESSION_START_MS}
          atEnd={currentTimeMs >= SESSION_END_MS}
          prevDisabled={currentIndex <= 0}
          nextDisabled={currentIndex >= totalEntries - 1}
          onFramePrev={onFramePrev}
          onFrameNext={onFrameNext}
          onMinuteBack={onMinuteBack}
          onMinuteForward={onMinuteForward}
          onTogglePlay={onTogglePlay}
        />
        <span data-testid="replay-clock" style={CLOCK}>
          {formatClock(currentTimeMs)}
        </span>
        <SpeedButtons playbackSpeed={playbackSpeed} setPlaybackSpeed={setPlaybackSpeed} />
        <span data-testid="frame-counter" style={COUNTER}>
          {`${currentIndex === -1 ? '–' : currentIndex + 1} / ${totalEntries}`}
        </span>
      </div>
    </div>
  );
});
