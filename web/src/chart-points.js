// The tick history carries quotes only, no times: every list is placed afresh against the clock,
// the newest quote one second before the current second and the others one second apart.
export function chartPoints(quotes, nowSeconds) {
  const n = quotes.length;
  return quotes.map((value, i) => ({ time: nowSeconds - (n - i), value }));
}

export function sameQuotes(a, b) {
  return a.length === b.length && a.every((q, i) => q === b[i]);
}

// The logical range that puts the first point on the plot's left edge and the last on its right
// edge, so that three points or more span the whole width. Bar indexes are the points' centres:
// the plot shows half a bar beyond each end of the range. The widget keeps a bar to at most half
// the plot (it fails on a bar wider than the plot), so one point stands in the middle and two at a
// quarter from each edge.
export function fullWidthRange(count) {
  if (count <= 1) return { from: -0.5, to: 0.5 };
  if (count === 2) return { from: 0, to: 1 };
  return { from: 0.5, to: count - 1.5 };
}

// The equity curve's points, [milliseconds, profit/loss], as the widget takes them: times in
// seconds, each later than the one before, even should two settlements share a millisecond.
export function equitySeries(points) {
  const series = [];
  for (const [ms, value] of points) {
    const time = ms / 1000;
    const last = series.at(-1)?.time;
    series.push({ time: last !== undefined && time <= last ? last + 0.001 : time, value });
  }
  return series;
}

// The stretch of the series made of `points` from the drawdown's peak to its trough, found by the
// core's own times. A fall from the session's start (no peak) or from a peak older than the points
// kept runs from the first point.
export function drawdownStretch(points, series, drawdown) {
  if (!drawdown) return [];
  const from = drawdown.from ?? -Infinity;
  return series.filter((_, i) => points[i][0] >= from && points[i][0] <= drawdown.to);
}
