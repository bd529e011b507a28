// The tick history carries quotes only, no times: every list is placed afresh against the clock,
// the newest quote one second before the current second and the others one second apart.
export function chartPoints(quotes, nowSeconds) {
  const n = quotes.length;
  return quotes.map((value, i) => ({ time: nowSeconds - (n - i), value }));
}

export function sameQuotes(a, b) {
  return a.length === b.length && a.every((q, i) => q === b[i]);
}
