import { useLayoutEffect, useRef } from 'preact/hooks';
import { ColorType, LineSeries, createChart } from 'lightweight-charts';
import { chartPoints, fullWidthRange, sameQuotes } from './chart-points.js';

const CHART_HEIGHT = 300;

// WebKitGTK gives the page the POSIX locale's name ("C") as its language when LANG is C or unset.
// The widget formats its labels in the page's language and throws on a tag that is not valid, which
// leaves the chart blank; such a language falls back to US English.
function chartLocale() {
  try {
    return Intl.getCanonicalLocales(navigator.language)[0] ?? 'en-US';
  } catch {
    return 'en-US';
  }
}

// The widget draws on canvases and takes colours as values, not as CSS: it is given the palette of
// theme.css as the page computes it.
export function paletteColour(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

// The points fill the plot from edge to edge, whichever their number: set again at every new list
// and every new width, since the widget keeps its spacing between points otherwise.
export function spreadOverWidth(chart, count) {
  if (count > 0) chart.timeScale().setVisibleLogicalRange(fullWidthRange(count));
}

// A chart in the theme's colours, as wide as its box, with times to the second on its axis. The
// points are spread over the whole width (fullWidthRange); a new width keeps them so until they
// are spread again. The widget's attribution logo stays in sight but out of the Tab order: it
// links out of the program, where the window never goes, and would be a stop of the keyboard's
// round.
export function themedChart(box, height, options = {}) {
  const grid = paletteColour('--border');
  const chart = createChart(box, {
    layout: {
      background: { type: ColorType.Solid, color: paletteColour('--surface') },
      textColor: paletteColour('--muted'),
    },
    grid: { vertLines: { color: grid }, horzLines: { color: grid } },
    width: box.clientWidth,
    height,
    timeScale: { timeVisible: true, secondsVisible: true, lockVisibleTimeRangeOnResize: true },
    localization: { locale: chartLocale() },
    ...options,
  });
  box.querySelectorAll('a').forEach((link) => link.setAttribute('tabindex', '-1'));
  return chart;
}

export function TickChart({ ticks }) {
  const container = useRef(null);
  const widget = useRef(null);
  const series = useRef(null);
  const drawn = useRef([]);

  useLayoutEffect(() => {
    const box = container.current;
    const chart = themedChart(box, CHART_HEIGHT);
    widget.current = chart;
    series.current = chart.addSeries(LineSeries, {
      color: paletteColour('--accent'),
      lineWidth: 2,
    });
    // Only the window's resizes are followed, and only the width: the height stays fixed.
    const followWidth = () => {
      chart.applyOptions({ width: box.clientWidth });
      spreadOverWidth(chart, drawn.current.length);
    };
    window.addEventListener('resize', followWidth);
    return () => {
      window.removeEventListener('resize', followWidth);
      series.current = null;
      widget.current = null;
      drawn.current = [];
      chart.remove();
    };
  }, []);

  useLayoutEffect(() => {
    // A view model is pushed for every change of state, not only for ticks: an unchanged list must
    // not be placed again against a later second.
    if (ticks.length === 0 || sameQuotes(ticks, drawn.current)) return;
    series.current.setData(chartPoints(ticks, Math.floor(Date.now() / 1000)));
    drawn.current = ticks;
    spreadOverWidth(widget.current, ticks.length);
  }, [ticks]);

  return <div class="tick-chart-container" ref={container} />;
}
