// The terminal's window against headless Chromium loading the same built documents from disk:
// start-up to an interactive connection panel, the memory of each whole process tree once
// connected, and the terminal's tick-to-screen time. Run under Xvfb with a D-Bus session (as
// scripts/bench does); prints one JSON line.
//
// "Interactive": the connection panel's Connect button is in the document and enabled, which the
// view draws only once the first view model has been applied. Both programs are started through
// their automation driver (WebKitWebDriver, Playwright) and polled for that state every 10 ms by
// the same script, from just before the driver is asked to start the program.
//
// Tick to screen: the market is stepped through the simulator's control channel; the time runs
// from just before that command to the moment the view has applied the model carrying the new
// quote. The view draws synchronously inside the bridge's delivery, and a listener added after
// the view's own runs after it, so its timestamp falls after the chart's setData.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values: args } = parseArgs({
  options: {
    build: { type: 'string' },
    port: { type: 'string' },
    ca: { type: 'string' },
    ticks: { type: 'string', default: '200' },
  },
});
const build = args.build;
const dist = join(build, 'web', 'dist');
const POLL_MS = 10;
const READ_MODEL = "const done = arguments[0]; window.nalvorBridge.call('ready').then(done);";
const READY =
  "const b = document.querySelector('.connect-panel button'); return !!b && !b.disabled;";

async function waitFor(what, check, timeoutMs = 30000, stepMs = POLL_MS) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

// Ends a child process and waits for it to be gone, five seconds at most.
function stopped(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const limit = setTimeout(resolve, 5000);
    child.once('exit', () => {
      clearTimeout(limit);
      resolve();
    });
    child.kill();
  });
}

async function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The resident and proportional memory of a process and all its descendants, in MiB.
function treeMemory(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      /* the process has ended */
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i += 1) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  let rss = 0;
  let pss = 0;
  for (const pid of tree) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
    } catch {
      /* the process has ended */
    }
  }
  return { processes: tree.length, rss_mib: rss / 1024, pss_mib: pss / 1024 };
}

function childNamed(parent, name) {
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === parent && comm === name)
        return Number(pid);
    } catch {
      /* the process has ended */
    }
  }
  return null;
}

function controlChannel(port) {
  const socket = connect(port, '127.0.0.1');
  let buffered = '';
  const waiting = [];
  socket.setEncoding('utf8');
  socket.on('data', (d) => {
    buffered += d;
    for (let end = buffered.indexOf('\n'); end >= 0; end = buffered.indexOf('\n')) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      const { resolve, reject } = waiting.shift();
      if (line.includes('"ok":true')) resolve(line);
      else reject(new Error(`control: ${line}`));
    }
  });
  return {
    command: (line) =>
      new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        socket.write(`${line}\n`);
      }),
    close: () => socket.end(),
  };
}

async function startSimulator(home) {
  const sim = spawn(
    join(build, 'sim/nalvor-sim'),
    [
      '--port',
      args.port,
      '--seed',
      '7',
      '--paused',
      '--no-rate-limits',
      '--cert',
      join(args.ca, 'server.pem'),
      '--key',
      join(args.ca, 'server.key'),
      '--ca',
      join(args.ca, 'ca.pem'),
    ],
    { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, HOME: home } },
  );
  let out = '';
  sim.stdout.on('data', (d) => {
    out += d;
  });
  await waitFor('the simulator', () => /control (\d+)/.test(out));
  return { process: sim, control: controlChannel(Number(/control (\d+)/.exec(out)[1])) };
}

class Driver {
  constructor(base) {
    this.base = base;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (json.value && json.value.error)
      throw new Error(`${json.value.error}: ${json.value.message}`);
    return json.value;
  }

  run(script, ...scriptArgs) {
    return this.request('POST', `/session/${this.session}/execute/sync`, {
      script,
      args: scriptArgs,
    });
  }

  async element(css) {
    const found = await this.request('POST', `/session/${this.session}/element`, {
      using: 'css selector',
      value: css,
    });
    return Object.values(found)[0];
  }

  async type(css, text) {
    await this.request(
      'POST',
      `/session/${this.session}/element/${await this.element(css)}/value`,
      { text },
    );
  }

  async click(css) {
    await this.request(
      'POST',
      `/session/${this.session}/element/${await this.element(css)}/click`,
      {},
    );
  }
}

const percentile = (sorted, p) =>
  sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

async function measureTerminal() {
  const home = mkdtempSync(join(tmpdir(), 'nalvor-bench-home-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local/state'),
  };
  const sim = await startSimulator(home);
  const port = await freePort();
  const webDriver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  const driver = new Driver(`http://127.0.0.1:${port}`);
  try {
    await waitFor(
      'WebDriver',
      async () => (await fetch(`${driver.base}/status`).catch(() => null))?.ok,
    );

    const started = performance.now();
    const session = await driver.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': {
            binary: join(build, 'src/app/nalvor'),
            args: ['--automation'],
          },
        },
      },
    });
    driver.session = session.sessionId;
    const sessionMs = performance.now() - started;
    await waitFor('the connection panel', () => driver.run(READY).catch(() => false));
    const startupMs = performance.now() - started;
    const modelBefore = await driver.request('POST', `/session/${driver.session}/execute/async`, {
      script: READ_MODEL,
      args: [],
    });

    await driver.type('#appId', '1089');
    await driver.type('#token', 'bench-token');
    await driver.click('.connect-panel button');
    // The status line may carry later news than "Connected"; the trading layout with a balance is
    // what a connected terminal shows.
    await waitFor('the trading layout', () =>
      driver.run(
        "return !!document.querySelector('.trading-layout') && document.querySelector('.terminal-header').textContent.includes('USD')",
      ),
    );
    await waitFor('the first ticks', () =>
      driver.run("return document.querySelector('.tick-chart-container canvas') !== null"),
    );

    await driver.run(`window.__benchApplied = [];
      let last = null;
      window.nalvorBridge.onViewModel((model) => {
        // A new quote can equal the last one; the list of quotes still moves.
        const quotes = model.trading && model.trading.ticks ? model.trading.ticks.join() : '';
        if (quotes !== '' && quotes !== last) { last = quotes; window.__benchApplied.push(Date.now()); }
      });
      window.__benchApplied.length = 0;`);
    const delays = [];
    for (let i = 0; i < Number(args.ticks); i += 1) {
      const seen = await driver.run('return window.__benchApplied.length');
      const sent = Date.now();
      await sim.control.command('step 1');
      const applied = await waitFor(
        'the chart',
        () => driver.run('return window.__benchApplied[arguments[0]] ?? null', seen),
        5000,
        2,
      );
      delays.push(applied - sent);
      await sleep(20 + (i % 7) * 5);
    }
    const model = await driver.request('POST', `/session/${driver.session}/execute/async`, {
      script: READ_MODEL,
      args: [],
    });
    const program = childNamed(webDriver.pid, 'nalvor');
    const memory = treeMemory(program);
    delays.sort((a, b) => a - b);
    return {
      startupMs,
      sessionMs,
      memory,
      modelBefore,
      model,
      tickToScreen: {
        p50: percentile(delays, 50),
        p99: percentile(delays, 99),
        max: delays.at(-1),
        samples: delays.length,
      },
    };
  } finally {
    if (driver.session)
      await driver.request('DELETE', `/session/${driver.session}`).catch(() => {});
    sim.control.close();
    // The program and its web processes write into the home until they have gone: it is removed
    // once WebDriver and the simulator have ended, and again after a moment if a straggler of the
    // web view was still writing there.
    await Promise.all([stopped(webDriver), stopped(sim.process)]);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// The stub bridge of the browser: "ready" answers the first model; the page's listener is kept so
// that a model can be pushed.
function installStubBridge(firstModel) {
  window.nalvorBridge = {
    call: (op) =>
      op === 'ready' ? Promise.resolve(structuredClone(firstModel)) : Promise.resolve(true),
    onViewModel(callback) {
      window.__push = callback;
    },
  };
}

async function measureChromium(disconnected, connected) {
  const profile = mkdtempSync(join(tmpdir(), 'nalvor-bench-chromium-'));
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const started = performance.now();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    viewport: { width: 1280, height: 900 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-quic',
    ],
  });
  // Playwright's own share of the start (the browser launched and its context made), beside the
  // terminal's WebDriver session.
  const launchMs = performance.now() - started;
  try {
    // The documents come from the build's folder on disk; every other request is refused.
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      const path = url.pathname === '/' ? '/index.html' : url.pathname;
      if (url.origin !== 'http://nalvor.localhost' || path.includes('..')) return route.abort();
      try {
        return route.fulfill({
          body: readFileSync(join(dist, path)),
          contentType: types[extname(path)],
        });
      } catch {
        return route.abort();
      }
    });
    await context.addInitScript(installStubBridge, disconnected);
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto('http://nalvor.localhost/index.html', { waitUntil: 'commit' });
    await waitFor('the connection panel', () => page.evaluate(new Function(READY)));
    const startupMs = performance.now() - started;

    await page.evaluate((model) => window.__push(model), connected);
    await page.waitForSelector('.tick-chart-container canvas');
    await sleep(1000);
    const root = childNamed(process.pid, 'chromium');
    return { startupMs, launchMs, memory: treeMemory(root) };
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

const terminal = await measureTerminal();
const withoutToken = (model) => ({ ...model, connect: { ...model.connect, token: '' } });
const chromiumSide = await measureChromium(
  withoutToken(terminal.modelBefore),
  withoutToken(terminal.model),
);

console.log(
  JSON.stringify({
    terminal: {
      startup_ms: terminal.startupMs,
      session_ms: terminal.sessionMs,
      ...terminal.memory,
      tick_to_screen_ms: terminal.tickToScreen,
    },
    chromium: {
      startup_ms: chromiumSide.startupMs,
      launch_ms: chromiumSide.launchMs,
      ...chromiumSide.memory,
    },
  }),
);
