// Helpers for end-to-end tests of the real program under Xvfb: start it directly or through
// WebKitGTK's WebDriver, read its window with the X tools, and give every run a throwaway home.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, statSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const buildDir =
  process.env.NALVOR_E2E_BUILD ?? new URL('../../build/e2e', import.meta.url).pathname;
export const program = (name = 'nalvor') => join(buildDir, 'src/app', name);
const caDir = join(buildDir, '..', 'test-ca');

export function freshHome() {
  return mkdtempSync(join(tmpdir(), 'nalvor-home-'));
}

export function envFor(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local/state'),
  };
}

export async function waitFor(what, check, { timeoutMs = 20000, stepMs = 100 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

export function x(tool, ...args) {
  try {
    return execFileSync(tool, args, {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
  } catch {
    return '';
  }
}

export const windowId = (title) => x('xdotool', 'search', '--name', `^${title}$`).split('\n')[0];

export function innerSize(id) {
  const info = x('xwininfo', '-id', id);
  return {
    width: Number(/Width: (\d+)/.exec(info)?.[1]),
    height: Number(/Height: (\d+)/.exec(info)?.[1]),
  };
}

// Starts the program directly; resolves its exit code when it ends.
export function launch(name, home, args = []) {
  const child = spawn(program(name), args, {
    env: envFor(home),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => resolve(code ?? signal)),
  );
  return { child, exited, stderr: () => stderr };
}

// Every file under a folder, for the checks that no secret is written in the clear.
export function filesUnder(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const info = statSync(path);
    if (info.isDirectory()) found.push(...filesUnder(path));
    else if (info.isFile()) found.push(path);
  }
  return found;
}

// One command on the simulator's control channel; resolves its JSON answer.
export function control(port, command) {
  return new Promise((resolve, reject) => {
    const socket = createConnection({ host: '127.0.0.1', port }, () =>
      socket.write(`${command}\n`),
    );
    let answer = '';
    socket.on('data', (d) => {
      answer += d;
      if (answer.includes('\n')) {
        socket.end();
        resolve(JSON.parse(answer));
      }
    });
    socket.on('error', reject);
  });
}

export async function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A WebDriver session on the program, through WebKitWebDriver.
export class Driver {
  static async start(name, home) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: envFor(home),
      stdio: 'ignore',
    });
    const d = new Driver(driver, `http://127.0.0.1:${port}`);
    await waitFor('WebDriver', async () => (await fetch(`${d.base}/status`).catch(() => null))?.ok);
    const session = await d.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: program(name), args: ['--automation'] },
        },
      },
    });
    d.session = session.sessionId;
    await d.request('POST', `/session/${d.session}/timeouts`, {
      script: 15000,
      pageLoad: 5000,
      implicit: 0,
    });
    // The view draws once the core has answered its first call.
    await waitFor('the view', () => d.run("return !!document.querySelector('.terminal-root')"));
    return d;
  }

  constructor(process, base) {
    this.process = process;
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

  async find(css) {
    const found = await this.request('POST', `/session/${this.session}/element`, {
      using: 'css selector',
      value: css,
    });
    return Object.values(found)[0];
  }

  async click(css) {
    await this.request(
      'POST',
      `/session/${this.session}/element/${await this.find(css)}/click`,
      {},
    );
  }

  // Types into a control with real key events, as a user would.
  async type(css, text) {
    await this.request('POST', `/session/${this.session}/element/${await this.find(css)}/value`, {
      text,
    });
  }

  // Replaces what a field holds (select all, delete, type), as a user would. WebKitWebDriver drops
  // what follows the modifiers' release in the same call, so the selection is a call of its own.
  async replace(css, text) {
    await this.type(css, '\uE009a\uE000');
    await this.type(css, `\uE003${text}`);
  }

  // Connects the practice terminal as a trader would (its market takes any application ID and
  // token), on the account type given or the one the panel offers, and waits for the trading layout.
  async connectPractice(accountType = null) {
    await this.replace('#appId', 'any');
    await this.replace('#token', 'anything');
    if (accountType) await this.click(`#accountType option[value="${accountType}"]`);
    await this.click('.connect-panel button');
    await waitFor('the trading layout', () =>
      this.run("return !!document.querySelector('.trading-layout')"),
    );
  }

  text(css) {
    return this.run(
      'const e = document.querySelector(arguments[0]); return e ? e.textContent : null;',
      css,
    );
  }

  // The view model the core holds now.
  async model() {
    const answer = await this.runAsync("() => window.nalvorBridge.call('ready')");
    return answer.ok;
  }

  run(script, ...args) {
    return this.request('POST', `/session/${this.session}/execute/sync`, { script, args });
  }

  // Runs `body` (an async function's source taking `bridge`) in the page and returns its result.
  runAsync(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (${body})(...Array.from(arguments).slice(0, -1)).then((v) => done({ ok: v }), (e) => done({ refused: String(e && e.message || e) }));`;
    return this.request('POST', `/session/${this.session}/execute/async`, { script, args });
  }

  async stop() {
    try {
      if (this.session) await this.request('DELETE', `/session/${this.session}`);
    } finally {
      this.process.kill();
    }
  }
}

// nalvor-sim on the port the test build names, with the certificate the test build trusts; its
// control port in `controlPort`.
export async function startSimulator({ seed = 7, extra = [] } = {}) {
  const sim = spawn(
    join(buildDir, 'sim/nalvor-sim'),
    [
      '--port',
      '18443',
      '--seed',
      String(seed),
      '--speed',
      '10',
      '--cert',
      join(caDir, 'server.pem'),
      '--key',
      join(caDir, 'server.key'),
      '--ca',
      join(caDir, 'ca.pem'),
      ...extra,
    ],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  let out = '';
  sim.stdout.on('data', (d) => {
    out += d;
  });
  await waitFor('the simulator', () => /port 18443/.test(out) && /control \d+/.test(out));
  sim.controlPort = Number(/control (\d+)/.exec(out)[1]);
  return sim;
}
