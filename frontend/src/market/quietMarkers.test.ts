// The marker layer made without its watch on the candles' data relies on how
// the chart library makes the layer. These tests hold the real library to
// it, so that an upgrade that changes it fails here instead of quietly
// bringing back a full redraw at every candle update.
import { describe, expect, it, vi } from 'vitest';
import {
  CandlestickSeries,
  createChart,
  createSeriesMarkers,
  type DataChangedHandler,
  type UTCTimestamp,
} from 'lightweight-charts';
import { quietMarkers } from './quietMarkers.ts';

// A chart with a candle series whose data watchers are counted: those taken
// through the series' method, and how often each was told of a change.
function watchedCandles() {
  // jsdom draws nothing: the chart keeps its model without a canvas.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  const container = document.createElement('div');
  document.body.append(container);
  const chart = createChart(container, { width: 400, height: 300 });
  const candles = chart.addSeries(CandlestickSeries);
  const told: number[] = [];
  const subscribe = candles.subscribeDataChanged;
  candles.subscribeDataChanged = (handler: DataChangedHandler) => {
    const index = told.push(0) - 1;
    subscribe.call(candles, (scope) => {
      told[index] += 1;
      handler(scope);
    });
  };
  return { chart, candles, told, subscribe: candles.subscribeDataChanged };
}

const candle = (minute: number, price: number) => ({
  time: (minute * 60) as UTCTimestamp,
  open: price,
  high: price + 2,
  low: price - 1,
  close: price + 1,
});

describe('the minute chart marker layer', () => {
  it("is watched by the library's own layer through the series method that quietMarkers swaps", () => {
    const { chart, candles, told } = watchedCandles();
    createSeriesMarkers(candles, []);
    expect(told).toEqual([0]);
    candles.setData([candle(1, 100)]);
    candles.update(candle(1, 101));
    candles.update(candle(2, 102));
    // Every update reaches the layer, which then asks for a full redraw.
    expect(told).toEqual([3]);
    chart.remove();
  });

  it('is made by quietMarkers without the watch, leaving the series method as it was', () => {
    const { chart, candles, told, subscribe } = watchedCandles();
    const markers = quietMarkers(candles);
    expect(told).toEqual([]);
    expect(candles.subscribeDataChanged).toBe(subscribe);
    expect(markers.markers()).toEqual([]);
    chart.remove();
  });
});
