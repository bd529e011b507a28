import { useLayoutEffect, useRef } from 'preact/hooks';
import { LineSeries, LineStyle, createSeriesMarkers } from 'lightweight-charts';
import { drawdownStretch, equitySeries } from './chart-points.js';
import { paletteColour, spreadOverWidth, themedChart } from './TickChart.jsx';

const CURVE_HEIGHT = 160;

// What the widget was last given, to draw a list only when it has changed: a model is pushed for
// every change of state, and the curve moves only when a contract settles.
function drawnKey({ points, drawdown }) {
  const last = points.at(-1);
  return JSON.stringify([points.length, last, drawdown]);
}

// The run's cumulative profit/loss, one point per settled contract at the time it settled, with
// the largest drawdown drawn over it in the loss colour and its depth written at the trough.
export function EquityCurve({ equity }) {
  const container = useRef(null);
  const widget = useRef(null);
  const drawn = useRef({ key: null, count: 0 });

  useLayoutEffect(() => {
    const box = container.current;
    const danger = paletteColour('--danger');
    // A picture of the run, not a chart to explore: the wheel scrolls the column it sits in.
    const chart = themedChart(box, CURVE_HEIGHT, { handleScroll: false, handleScale: false });
    const curve = chart.addSeries(LineSeries, {
      color: paletteColour('--accent'),
      lineWidth: 2,
      priceLineVisible: false,
    });
    curve.createPriceLine({
      price: 0,
      color: paletteColour('--muted'),
      lineWidth: 1,
      lineStyle: LineStyle.Dashed,
      axisLabelVisible: false,
    });
    const fall = chart.addSeries(LineSeries, {
      color: danger,
      lineWidth: 3,
      priceLineVisible: false,
      lastValueVisible: false,
      crosshairMarkerVisible: false,
    });
    widget.current = { chart, curve, fall, markers: createSeriesMarkers(fall), danger };
    const followWidth = () => {
      chart.applyOptions({ width: box.clientWidth });
      spreadOverWidth(chart, drawn.current.count);
    };
    window.addEventListener('resize', followWidth);
    return () => {
      window.removeEventListener('resize', followWidth);
      widget.current = null;
      drawn.current = { key: null, count: 0 };
      chart.remove();
    };
  }, []);

  useLayoutEffect(() => {
    const key = drawnKey(equity);
    if (key === drawn.current.key) return;
    const { chart, curve, fall, markers, danger } = widget.current;
    const series = equitySeries(equity.points);
    const stretch = drawdownStretch(equity.points, series, equity.drawdown);
    curve.setData(series);
    fall.setData(stretch);
    markers.setMarkers(
      stretch.length === 0
        ? []
        : [
            {
              time: stretch.at(-1).time,
              position: 'belowBar',
              shape: 'arrowUp',
              color: danger,
              text: equity.drawdown.text,
            },
          ],
    );
    drawn.current = { key, count: series.length };
    spreadOverWidth(chart, series.length);
  }, [equity]);

  return (
    <div
      class="equity-curve"
      ref={container}
      data-points={equity.points.length}
      aria-label="Equity curve"
    />
  );
}
