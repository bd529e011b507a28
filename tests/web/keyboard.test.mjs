// The screen by keyboard alone: Tab walks the panels in reading order, Space toggles each switch,
// Enter in a field sends nothing, and the AUTO-TRADE switch names the window's emergency stop.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { connectModel, launch, moneyModel, openView, tradingModel } from './harness.mjs';

const ACCENT = 'rgb(0, 229, 199)';

let browser;
before(async () => (browser = await launch()));
after(() => browser.close());

// Every switch of the money card on, so that each of its fields and switches is drawn.
const MONEY = moneyModel({
  takeProfitOn: true,
  profitLockOn: true,
  pauseAfterLossesOn: true,
  pauseAfterAmountOn: true,
  resumeAtBaseStake: true,
  tradingDayOn: true,
  maxTradesPerDayOn: true,
  tradingHoursOn: true,
});

const STATISTICS = {
  contracts: '1',
  won: '1',
  lost: '0',
  winRate: '100.0%',
  totalStake: '$1.00',
  totalPayout: '$1.95',
  profitLoss: '+$0.95',
  profitPositive: true,
  currentLosingStreak: '0',
  longestLosingStreak: '0',
  largestStake: '$1.00',
  sessionTime: '0:01:00',
  journalAvailable: true,
};

const fullScreen = () =>
  tradingModel({
    useMartingale: true,
    contractType: 'DIGITMATCH',
    digitVisible: true,
    statistics: STATISTICS,
    money: MONEY,
  });

// The element that has the focus, named by its id, else its label or text.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el.id || el.getAttribute('aria-label') || el.textContent.trim();
  });

async function tabRound(page, steps) {
  const seen = [];
  for (let i = 0; i < steps; i++) {
    await page.keyboard.press('Tab');
    seen.push(await focused(page));
  }
  return seen;
}

test('Tab reaches each control once, panel by panel in reading order', async () => {
  const { page, errors } = await openView(browser, fullScreen());
  const order = [
    // The left column: the chart (nothing to stop at), the recent trades, the statistics.
    'Recent trades',
    'Reset',
    'Export CSV',
    // The right column: the manual trade, the risk settings, the money card.
    'autoTrade',
    'symbol',
    'contractType',
    'digit',
    'stake',
    'Buy Contract',
    'useMartingale',
    'multiplier',
    'lossCount',
    'maxStake',
    'dailyLossLimit',
    'stakePlan',
    'takeProfitOn',
    'takeProfit',
    'profitLockOn',
    'lockProfitAfter',
    'giveBackAtMost',
    'pauseAfterLossesOn',
    'pauseAfterLosses',
    'pauseAfterAmountOn',
    'pauseAfterAmount',
    'pauseWindowMinutes',
    'pauseMinutes',
    'resumeAtBaseStake',
    'tradingDayOn',
    'tradingDayStartsAt',
    'maxTradesPerDayOn',
    'maxTradesPerDay',
    'tradingHoursOn',
    'tradeFrom',
    'tradeUntil',
  ];
  // Time fields take a Tab for each of their parts: only the first stop at each control counts.
  const seen = await tabRound(page, order.length + 8);
  const stops = seen.filter((name, i) => name !== seen[i - 1]);
  assert.deepEqual(stops.slice(0, order.length), order);
  assert.deepEqual(errors, []);
});

test('the connection panel is walked in its reading order too', async () => {
  const { page } = await openView(browser, connectModel());
  assert.deepEqual(await tabRound(page, 4), ['appId', 'token', 'accountType', 'Connect to Deriv']);
});

test('Enter in a field of the trading screen buys nothing: only a focused button acts on it', async () => {
  const { page, intents } = await openView(browser, fullScreen());
  const fields = ['stake', 'multiplier', 'lossCount', 'maxStake', 'dailyLossLimit', 'takeProfit'];
  for (const field of fields) {
    await page.focus(`#${field}`);
    await page.keyboard.press('Enter');
  }
  // A press would be on its way by the time the page has run this.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  assert.deepEqual(await intents(), []);
  // The keys do arrive: Enter on the buy button buys.
  await page.focus('.buy-btn');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__intents.length > 0);
  assert.deepEqual(await intents(), [{ kind: 'press', button: 'buy' }]);
});

test('Space toggles each switch, and the focus on it can be seen', async () => {
  const switches = [
    'autoTrade',
    'useMartingale',
    'takeProfitOn',
    'profitLockOn',
    'pauseAfterLossesOn',
    'pauseAfterAmountOn',
    'resumeAtBaseStake',
    'tradingDayOn',
    'maxTradesPerDayOn',
    'tradingHoursOn',
  ];
  const { page, intents } = await openView(browser, fullScreen());
  const expected = [];
  for (const field of switches) {
    // Reached by keyboard, as a trader without a mouse reaches it.
    await page.focus('#stake');
    while ((await focused(page)) !== field) await page.keyboard.press('Tab');
    const { outline, checked } = await page.$eval(`#${field}`, (el) => ({
      outline: getComputedStyle(el).outline,
      checked: el.checked,
    }));
    assert.equal(outline, `${ACCENT} solid 2px`, `${field} shows its focus`);
    await page.keyboard.press('Space');
    expected.push({ kind: 'toggle', field, checked: !checked });
  }
  await page.waitForFunction((n) => window.__intents.length >= n, switches.length);
  assert.deepEqual(await intents(), expected);
});

test('the AUTO-TRADE switch names the emergency stop', async () => {
  const { page } = await openView(browser, fullScreen());
  const { title, keys } = await page.$eval('#autoTrade', (box) => ({
    title: box.closest('label').title,
    keys: box.getAttribute('aria-keyshortcuts'),
  }));
  assert.equal(title, 'Emergency stop: Ctrl+Shift+S');
  assert.equal(keys, 'Control+Shift+S');
});
