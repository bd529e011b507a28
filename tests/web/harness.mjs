// Opens the built view in Debian's Chromium with a stub bridge that records intents and pushes view
// models on request. The documents are answered from web/dist by request interception, and every
// other request is aborted, so nothing leaves the browser.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const DIST = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'dist');
const ORIGIN = 'http://nalvor.localhost';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export function distFiles() {
  return readdirSync(DIST, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name).slice(DIST.length));
}

export async function launch(contextOptions = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'nalvor-view-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    viewport: { width: 1280, height: 900 },
    ...contextOptions,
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
  const served = new Set(distFiles());
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const path = url.pathname === '/' ? '/index.html' : url.pathname;
    if (url.origin !== ORIGIN || !served.has(path)) return route.abort();
    return route.fulfill({
      body: readFileSync(join(DIST, path)),
      contentType: TYPES[extname(path)],
    });
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The stub answers "ready" with the first model, records every intent, and can hold the answers to
// intents back to play a core that is still busy. Like the core, it answers each intent with the
// count of intents taken in so far.
function installStubBridge(firstModel) {
  const answers = [];
  let answered = 0;
  window.__intents = [];
  window.__holdAnswers = false;
  window.__answered = () => answered;
  window.__answerAll = () => answers.splice(0).forEach((answer) => answer());
  window.nalvorBridge = {
    call(op, args) {
      if (op === 'ready') {
        return Promise.resolve({ intentsTaken: 0, ...structuredClone(firstModel) });
      }
      if (op !== 'intent') return Promise.reject(`operation not granted: ${op}`);
      const count = window.__intents.push(args);
      if (!window.__holdAnswers) {
        answered = count;
        return Promise.resolve(count);
      }
      return new Promise((resolve) =>
        answers.push(() => {
          answered = Math.max(answered, count);
          resolve(count);
        }),
      );
    },
    onViewModel(callback) {
      window.__push = callback;
    },
  };
}

export async function openView(browser, model) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  await page.addInitScript(installStubBridge, model);
  await page.goto(`${ORIGIN}/`);
  await page.locator('.terminal-root').waitFor();
  return {
    page,
    errors,
    // A model holds the intents answered so far, unless it names its own count: a model written
    // before the core took in an intent, or one that reaches the page before the intent's answer.
    push: (next) =>
      page.evaluate((m) => window.__push({ intentsTaken: window.__answered(), ...m }), next),
    intents: () => page.evaluate(() => window.__intents),
    clearIntents: () => page.evaluate(() => (window.__intents = [])),
  };
}

export function connectModel(overrides = {}) {
  return {
    practice: false,
    brand: 'NALVOR SOFTWARE V6.3.0',
    balanceText: null,
    statusText: '',
    layout: 'connect',
    connect: { appId: '', tokenRevision: 0, token: '', accountType: 'demo' },
    trading: null,
    ...overrides,
  };
}

export function tradingModel(trading = {}, overrides = {}) {
  return {
    ...connectModel(),
    balanceText: '$10000.00 USD',
    statusText: 'Connected',
    layout: 'trading',
    trading: {
      symbol: 'R_100',
      chartTitle: 'R_100 Live Tick Chart',
      ticks: [],
      contractType: 'CALL',
      digit: 5,
      digitVisible: false,
      stake: '1',
      autoTrade: false,
      lockedWhileAuto: false,
      buyCaption: 'Buy Contract',
      buyDisabled: false,
      useMartingale: false,
      multiplier: '2',
      lossCount: '5',
      maxStake: '50',
      dailyLossLimit: '100',
      trades: [],
      ...trading,
    },
    ...overrides,
  };
}

// The money management card as the core sends it with every rule off.
export function moneyModel(overrides = {}) {
  return {
    plan: 'flat',
    ladder: '',
    ladderInForce: '',
    ladderEnd: 'halt',
    reverseMartingaleWins: '3',
    martingaleAfterLosses: '3',
    takeProfit: '10',
    lockProfitAfter: '10',
    giveBackAtMost: '5',
    pauseAfterLosses: '3',
    pauseAfterAmount: '20',
    pauseWindowMinutes: '30',
    pauseMinutes: '5',
    maxTradesPerDay: '50',
    tradingDayStartsAt: '00:00',
    tradeFrom: '09:00',
    tradeUntil: '17:00',
    takeProfitOn: false,
    profitLockOn: false,
    pauseAfterLossesOn: false,
    pauseAfterAmountOn: false,
    resumeAtBaseStake: false,
    tradingDayOn: false,
    maxTradesPerDayOn: false,
    tradingHoursOn: false,
    losingRun: null,
    ...overrides,
  };
}
