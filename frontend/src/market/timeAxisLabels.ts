// The minute chart's time-axis labels, chosen and placed here rather than by
// the chart library. The library centres each label on its bar wherever the
// bar is, so a label near either end of the axis ran off it and was cut: the
// newest bar's under the price scale ("12:3"), an older one at the left edge.
// Here a label that would not show whole is left out, and labels keep clear
// of each other.
import type {
  IChartApi,
  ISeriesPrimitive,
  ISeriesPrimitiveAxisView,
  Logical,
  SeriesAttachedParameter,
  Time,
} from 'lightweight-charts';
import { barTimeLabel } from './minuteChartData.ts';

// A bar on the axis: its time (the chart's seconds, read as local time), its
// centre on the axis, and whether it opens a run of bars (the first bar, or
// the first after a gap such as the midday break).
export interface AxisBar {
  time: number;
  x: number;
  opens: boolean;
}

export interface AxisLabel {
  x: number;
  text: string;
}

// Minutes between labels, the least that leaves room being taken.
const STEPS_MIN = [1, 2, 5, 10, 15, 30, 60, 120, 240];

// The labels of the bars on an axis `width` wide whose bars stand `spacing`
// apart, each label `labelWidth` wide: a label every few minutes, as many as
// keep a label's width of room between two; the first bar of a run claims
// its place first, then the rounder times (hours before half hours, and so
// on). A label that would run past either end of the axis is left out.
export function chooseAxisLabels(
  bars: readonly AxisBar[],
  width: number,
  spacing: number,
  labelWidth: number,
): AxisLabel[] {
  const room = 2 * labelWidth;
  const step = STEPS_MIN.find((minutes) => minutes * spacing >= room) ?? STEPS_MIN[STEPS_MIN.length - 1];
  // The longest step a minute falls on: 60 for 10:00, 30 for 10:30.
  const roundness = (minute: number) => {
    let longest = 1;
    for (const minutes of STEPS_MIN) if (minute % minutes === 0) longest = minutes;
    return longest;
  };
  const candidates = bars
    .filter((bar) => bar.x - labelWidth / 2 >= 0 && bar.x + labelWidth / 2 <= width)
    .filter((bar) => bar.opens || Math.floor(bar.time / 60) % step === 0)
    .map((bar) => ({ bar, rank: bar.opens ? Infinity : roundness(Math.floor(bar.time / 60)) }))
    .sort((a, b) => b.rank - a.rank || a.bar.x - b.bar.x);
  const kept: AxisBar[] = [];
  for (const { bar } of candidates) {
    if (kept.every((other) => Math.abs(other.x - bar.x) >= room)) kept.push(bar);
  }
  return kept.sort((a, b) => a.x - b.x).map((bar) => ({ x: bar.x, text: barTimeLabel(bar.time) }));
}

// The width of a time label ("00:00") in the chart's own font.
export function timeLabelWidth(chart: IChartApi): number {
  const { fontSize, fontFamily } = chart.options().layout;
  const context = document.createElement('canvas').getContext('2d');
  if (!context) return fontSize * 3;
  context.font = `${fontSize}px ${fontFamily}`;
  return context.measureText('00:00').width;
}

// The labels as the chart's own time-axis labels of a series: the chart draws
// them in its font, and asks for them afresh whenever what it shows moves.
export class TimeAxisLabels implements ISeriesPrimitive<Time> {
  private attachedTo: SeriesAttachedParameter<Time> | null = null;
  private views: ISeriesPrimitiveAxisView[] = [];
  private readonly labelWidth: number;
  private readonly color: string;

  constructor(labelWidth: number, color: string) {
    this.labelWidth = labelWidth;
    this.color = color;
  }

  attached(param: SeriesAttachedParameter<Time>): void {
    this.attachedTo = param;
  }

  detached(): void {
    this.attachedTo = null;
    this.views = [];
  }

  updateAllViews(): void {
    this.views = [];
    if (!this.attachedTo) return;
    const { chart, series } = this.attachedTo;
    const scale = chart.timeScale();
    const range = scale.getVisibleLogicalRange();
    const origin = scale.logicalToCoordinate(0 as Logical);
    const next = scale.logicalToCoordinate(1 as Logical);
    if (!range || origin === null || next === null) return;
    const bars: AxisBar[] = [];
    let previous = series.dataByIndex(Math.floor(range.from) - 1);
    for (let i = Math.floor(range.from); i <= Math.ceil(range.to); i++) {
      const bar = series.dataByIndex(i);
      const x = scale.logicalToCoordinate(i as Logical);
      if (bar && x !== null && typeof bar.time === 'number') {
        const opens = !previous || typeof previous.time !== 'number' || bar.time - previous.time > 60;
        bars.push({ time: bar.time, x, opens });
      }
      previous = bar;
    }
    const color = this.color;
    this.views = chooseAxisLabels(bars, scale.width(), next - origin, this.labelWidth).map(({ x, text }) => ({
      coordinate: () => x,
      text: () => text,
      textColor: () => color,
      backColor: () => 'transparent',
      tickVisible: () => false,
    }));
  }

  timeAxisViews(): readonly ISeriesPrimitiveAxisView[] {
    return this.views;
  }
}
