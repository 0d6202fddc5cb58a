import { memo, useEffect, useRef, type CSSProperties } from 'react';
import {
  CandlestickSeries,
  ColorType,
  createChart,
  HistogramSeries,
  type IChartApi,
  type Time,
  type MouseEventParams,
  type UTCTimestamp,
} from 'lightweight-charts';
import type { ReplayFrame } from './recordLine.ts';
import { CARD_STYLE, CARD_TITLE_STYLE } from './cardStyles.ts';
import { quietMarkers } from './quietMarkers.ts';
import { barTimeLabel, MinuteChartFeed, seekTimeOfBar, type ChartSink } from './minuteChartData.ts';
import { TimeAxisLabels, timeLabelWidth } from './timeAxisLabels.ts';
import { palette } from '../shell/palette.ts';

const GRID_LINES = 'rgba(148,163,184,0.06)';
// Between the newest bar's time label and the price scale.
const LABEL_MARGIN_PX = 6;
const CARD: CSSProperties = {
  ...CARD_STYLE,
  flex: 1,
  minHeight: 0,
  display: 'flex',
  flexDirection: 'column',
  padding: '12px',
};
const TITLE: CSSProperties = { ...CARD_TITLE_STYLE, fontSize: '0.6rem', marginBottom: '4px' };
const AREA: CSSProperties = { width: '100%', flex: 1, minHeight: '240px', position: 'relative', contain: 'strict' };

interface ChartParts {
  chart: IChartApi;
  feed: MinuteChartFeed;
}

function makeChart(
  container: HTMLElement,
  onSeek: { current: (time: number) => void },
): ChartParts & { release(): void } {
  const chart = createChart(container, {
    width: container.clientWidth,
    height: container.clientHeight,
    layout: {
      background: { type: ColorType.Solid, color: palette.navy },
      textColor: palette.slate700,
      panes: { separatorColor: GRID_LINES },
    },
    grid: { vertLines: { color: GRID_LINES }, horzLines: { color: GRID_LINES } },
    // The axis's labels are drawn by TimeAxisLabels below, not by the chart.
    timeScale: { timeVisible: true, secondsVisible: false, tickMarkFormatter: () => '' },
    // The crosshair's time reads like the axis: hours and minutes, no date.
    localization: { timeFormatter: (time: Time) => (typeof time === 'number' ? barTimeLabel(time) : String(time)) },
  });
  const candles = chart.addSeries(CandlestickSeries, {
    upColor: palette.green400,
    downColor: palette.rose400,
    borderVisible: false,
    wickUpColor: palette.green400,
    wickDownColor: palette.rose400,
  });
  const volumes = chart.addSeries(HistogramSeries, { priceFormat: { type: 'volume' }, priceScaleId: 'right' }, 1);
  volumes.priceScale().applyOptions({ scaleMargins: { top: 0.1, bottom: 0 } });
  const panes = chart.panes();
  if (panes.length === 2) {
    panes[0].setStretchFactor(3);
    panes[1].setStretchFactor(1);
  }
  const markers = quietMarkers(candles);
  // Room right of the newest bar for its time label to show whole.
  const labelWidth = timeLabelWidth(chart);
  chart.timeScale().applyOptions({ rightOffsetPixels: Math.ceil(labelWidth / 2) + LABEL_MARGIN_PX });
  candles.attachPrimitive(new TimeAxisLabels(labelWidth, palette.slate700));

  const sink: ChartSink = {
    setCandles: (data) => candles.setData(data.map((c) => ({ ...c, time: c.time as UTCTimestamp }))),
    updateCandle: (c) => candles.update({ ...c, time: c.time as UTCTimestamp }),
    setVolumes: (data) => volumes.setData(data.map((v) => ({ ...v, time: v.time as UTCTimestamp }))),
    updateVolume: (v) => volumes.update({ ...v, time: v.time as UTCTimestamp }),
    setMarkers: (list) => markers.setMarkers(list.map((m) => ({ ...m, time: m.time as UTCTimestamp }))),
  };

  const onClick = (param: MouseEventParams) => {
    if (typeof param.time !== 'number') return;
    onSeek.current(seekTimeOfBar(param.time));
  };
  chart.subscribeClick(onClick);

  const fit = () => chart.resize(container.clientWidth, container.clientHeight);
  window.addEventListener('resize', fit);
  const observer = new ResizeObserver(fit);
  observer.observe(container);

  return {
    chart,
    feed: new MinuteChartFeed(sink),
    release() {
      window.removeEventListener('resize', fit);
      observer.disconnect();
      chart.unsubscribeClick(onClick);
      chart.remove();
    },
  };
}

// One-minute candles of the replayed day up to the current frame, with the
// volume of each minute below; a click seeks the replay to that minute.
export const MinuteChart = memo(function MinuteChart({
  entries,
  currentIndex,
  onSeek,
}: {
  entries: readonly ReplayFrame[];
  currentIndex: number;
  onSeek: (time: number) => void;
}) {
  const container = useRef<HTMLDivElement>(null);
  const parts = useRef<ChartParts | null>(null);
  const seek = useRef(onSeek);
  seek.current = onSeek;

  useEffect(() => {
    const made = makeChart(container.current!, seek);
    parts.current = made;
    return () => {
      parts.current = null;
      made.release();
    };
  }, []);

  useEffect(() => {
    parts.current?.feed.show(entries, currentIndex);
  }, [entries, currentIndex]);

  return (
    <div data-testid="minute-chart" style={CARD}>
      <div style={TITLE}>分足チャート</div>
      <div ref={container} data-testid="chart-area" style={AREA} />
    </div>
  );
});
