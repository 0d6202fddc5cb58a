import { createSeriesMarkers, type ISeriesApi, type ISeriesMarkersPluginApi, type Time } from 'lightweight-charts';

// The marker layer of the candle series, without its watch on the series'
// data. The layer only re-reads which bar each marker's time falls on when
// the data changes; it asks the chart for a full redraw to do so, and a full
// redraw makes the chart draw everything a second time in the next frame. The
// newest candle's bar never moves while candles are added after it, and the
// marker is handed over again whenever its candle changes or the data is
// replaced, which re-reads the bars; where the marker sits above its bar is
// worked out at every drawing anyway. The library has no public way to make
// the layer without the watch (its options are auto-scaling and stacking
// order only), so the series' method is swapped for a stand-in while the layer
// is made; quietMarkers.test.ts holds the library to what this relies on.
export function quietMarkers(candles: ISeriesApi<'Candlestick'>): ISeriesMarkersPluginApi<Time> {
  const watch = candles.subscribeDataChanged;
  candles.subscribeDataChanged = () => {};
  try {
    return createSeriesMarkers(candles, []);
  } finally {
    candles.subscribeDataChanged = watch;
  }
}
