// Reads the figures the benchmark runs wrote (one JSON line per run) and prints the medians as one
// table of ratios against the targets. Lines that are not JSON objects (other programs' chatter on
// the same output) are passed over. Usage: node table.mjs clients.jsonl windows.jsonl [long_run.jsonl]
import { existsSync, readFileSync } from 'node:fs';

const lines = (file) =>
  existsSync(file)
    ? readFileSync(file, 'utf8')
        .split('\n')
        .filter((l) => l.startsWith('{'))
        .map((l) => JSON.parse(l))
    : [];
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const pick = (runs, path) => median(runs.map((run) => path.split('.').reduce((v, k) => v[k], run)));

const clients = lines(process.argv[2]);
const ours = clients.filter((r) => r.client === 'nalvor');
const theirs = clients.filter((r) => r.client === 'deriv-api');
const windows = lines(process.argv[3]);
const longRuns = process.argv[4] ? lines(process.argv[4]) : [];

const rows = [];
// Each run measures both sides back to back, so the ratio is the median of the runs' own ratios;
// the figures beside it are the medians of each side.
const ratioRow = (name, unit, pairs, most) => {
  const ratio = median(pairs.map(([a, b]) => a / b));
  const a = median(pairs.map(([x]) => x));
  const b = median(pairs.map(([, y]) => y));
  rows.push([
    name,
    `${a.toFixed(2)} ${unit}`,
    `${b.toFixed(2)} ${unit}`,
    ratio.toFixed(3),
    `<= ${most}`,
    ratio <= most ? 'met' : 'MISSED',
  ]);
};
const field = (run, path) => path.split('.').reduce((v, k) => v[k], run);
const clientPairs = (path) => ours.map((run, i) => [field(run, path), field(theirs[i], path)]);
const windowPairs = (a, b) => windows.map((run) => [field(run, a), field(run, b)]);
if (ours.length && ours.length === theirs.length) {
  ratioRow(
    'P1 CPU per frame (ticks + contract updates)',
    'us',
    clientPairs('cpu_us_per_frame'),
    0.1,
  );
  ratioRow('P2 trade path, wall less simulator CPU', 'us', clientPairs('trade_client_us'), 0.2);
  ratioRow('P2 trade path, client CPU', 'us', clientPairs('trade_cpu_us'), 0.2);
}
if (windows.length) {
  ratioRow(
    'P3 start to interactive connection panel',
    'ms',
    windowPairs('terminal.startup_ms', 'chromium.startup_ms'),
    0.5,
  );
  ratioRow(
    'P4 process tree after connecting, RSS',
    'MiB',
    windowPairs('terminal.rss_mib', 'chromium.rss_mib'),
    0.6,
  );
  ratioRow(
    'P4 process tree after connecting, PSS',
    'MiB',
    windowPairs('terminal.pss_mib', 'chromium.pss_mib'),
    0.6,
  );
  const p50 = pick(windows, 'terminal.tick_to_screen_ms.p50');
  const p99 = pick(windows, 'terminal.tick_to_screen_ms.p99');
  rows.push([
    'P6 tick to chart applied',
    `p50 ${p50} ms, p99 ${p99} ms`,
    '',
    '',
    'p99 <= 16 ms',
    p99 <= 16 ? 'met' : 'MISSED',
  ]);
}
for (const run of longRuns) {
  const what = `P5 ${run.days} simulated days, ${run.trades} trades, ${run.journal ? 'with' : 'without'} the journal`;
  const growthMB = run.growth_mib * 1.048576;
  rows.push([
    `${what}: memory growth`,
    `${growthMB.toFixed(2)} MB`,
    '',
    '',
    '<= 5 MB',
    growthMB <= 5 ? 'met' : 'MISSED',
  ]);
  const cpu = Math.max(run.cpu_ms_per_trade, run.cpu_ms_per_trade_last_tenth);
  rows.push([
    `${what}: CPU per trade (whole run; last tenth)`,
    `${run.cpu_ms_per_trade.toFixed(3)} ms; ${run.cpu_ms_per_trade_last_tenth.toFixed(3)} ms`,
    '',
    '',
    '<= 1 ms',
    cpu <= 1 ? 'met' : 'MISSED',
  ]);
}
const header = ['Measure', 'Nalvor', 'Reference', 'Ratio', 'Target', 'Result'];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (cells) => `| ${cells.map((c, i) => c.padEnd(widths[i])).join(' | ')} |`;
console.log(line(header));
console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
for (const row of rows) console.log(line(row));
console.log(
  `\nMedians of ${ours.length} client runs and ${windows.length} window runs. References: @deriv/deriv-api ${
    JSON.parse(
      readFileSync(new URL('./node_modules/@deriv/deriv-api/package.json', import.meta.url)),
    ).version
  } on Node ${process.version}; Debian Chromium, headless.`,
);
