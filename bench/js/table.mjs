// Reads the figures the benchmark runs wrote (one JSON line per run) and prints the medians as one
// table of ratios against the targets. Lines that are not JSON objects (other programs' chatter on
// the same output) are passed over. Usage: node table.mjs clients.jsonl windows.jsonl [soak.json]
import { existsSync, readFileSync } from 'node:fs';

const lines = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)) : []);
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
const soak = process.argv[4] && existsSync(process.argv[4]) ? JSON.parse(readFileSync(process.argv[4], 'utf8')) : null;

const rows = [];
const ratioRow = (name, unit, a, b, most) => {
  const ratio = a / b;
  rows.push([name, `${a.toFixed(2)} ${unit}`, `${b.toFixed(2)} ${unit}`, ratio.toFixed(3), `<= ${most}`, ratio <= most ? 'met' : 'MISSED']);
};
if (ours.length && theirs.length) {
  ratioRow('P1 CPU per frame (ticks + contract updates)', 'us', pick(ours, 'cpu_us_per_frame'), pick(theirs, 'cpu_us_per_frame'), 0.1);
  ratioRow('P2 trade path, wall less simulator CPU', 'us', pick(ours, 'trade_client_us'), pick(theirs, 'trade_client_us'), 0.2);
  ratioRow('P2 trade path, client CPU', 'us', pick(ours, 'trade_cpu_us'), pick(theirs, 'trade_cpu_us'), 0.2);
}
if (windows.length) {
  ratioRow('P3 start to interactive connection panel', 'ms', pick(windows, 'terminal.startup_ms'), pick(windows, 'chromium.startup_ms'), 0.5);
  ratioRow('P4 process tree after connecting, RSS', 'MiB', pick(windows, 'terminal.rss_mib'), pick(windows, 'chromium.rss_mib'), 0.6);
  ratioRow('P4 process tree after connecting, PSS', 'MiB', pick(windows, 'terminal.pss_mib'), pick(windows, 'chromium.pss_mib'), 0.6);
  const p50 = pick(windows, 'terminal.tick_to_screen_ms.p50');
  const p99 = pick(windows, 'terminal.tick_to_screen_ms.p99');
  rows.push(['P6 tick to chart applied', `p50 ${p50} ms, p99 ${p99} ms`, '', '', 'p99 <= 16 ms', p99 <= 16 ? 'met' : 'MISSED']);
}
if (soak) {
  rows.push(['P5 seven simulated days, memory growth', `${soak.growth_mib.toFixed(2)} MiB`, '', '', '<= 5 MB', soak.growth_mib * 1.048576 <= 5 ? 'met' : 'MISSED']);
  rows.push(['P5 seven simulated days, CPU per trade', `${soak.cpu_ms_per_trade.toFixed(3)} ms`, '', '', '<= 1 ms', soak.cpu_ms_per_trade <= 1 ? 'met' : 'MISSED']);
}

const header = ['Measure', 'Nalvor', 'Reference', 'Ratio', 'Target', 'Result'];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (cells) => `| ${cells.map((c, i) => c.padEnd(widths[i])).join(' | ')} |`;
console.log(line(header));
console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
for (const row of rows) console.log(line(row));
console.log(`\nMedians of ${ours.length} client runs and ${windows.length} window runs. References: @deriv/deriv-api ${
  JSON.parse(readFileSync(new URL('./node_modules/@deriv/deriv-api/package.json', import.meta.url))).version} on Node ${process.version}; Debian Chromium, headless.`);
