// The session statistics card: the core's texts under their labels, the profit colour, and the two
// buttons with and without the journal.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openView, tradingModel } from './harness.mjs';

let browser;
before(async () => (browser = await launch()));
after(() => browser.close());

const ACCENT = 'rgb(0, 229, 199)';
const DANGER = 'rgb(255, 77, 106)';
const TEXT = 'rgb(232, 236, 244)';

function statistics(overrides = {}) {
  return {
    contracts: '12',
    won: '7',
    lost: '5',
    winRate: '58.3%',
    totalStake: '$12.00',
    totalPayout: '$13.65',
    profitLoss: '+$1.65',
    profitPositive: true,
    currentLosingStreak: '1',
    longestLosingStreak: '3',
    largestStake: '$4.00',
    sessionTime: '0:12:34',
    journalAvailable: true,
    ...overrides,
  };
}

const CARD = '.trade-form:has(> h3:text-is("Session Statistics"))';

function readCard(page) {
  return page.$eval(CARD, (card) => ({
    stats: [...card.querySelectorAll('dt')].map((dt) => {
      const value = dt.nextElementSibling;
      return [dt.textContent, value.dataset.stat, value.textContent];
    }),
    profitColour: getComputedStyle(card.querySelector('[data-stat=profitLoss]')).color,
    buttons: [...card.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]),
    note: [...card.querySelectorAll('p')].map((p) => p.textContent),
  }));
}

test('the card sits below the recent trades and shows each text under its label', async () => {
  const { page } = await openView(browser, tradingModel({ statistics: statistics() }));
  const headings = await page.$$eval('.trading-layout > div:first-child > .trade-form > h3', (h) =>
    h.map((e) => e.textContent),
  );
  assert.deepEqual(headings.slice(1), ['Recent Trades', 'Session Statistics']);
  assert.deepEqual((await readCard(page)).stats, [
    ['Contracts', 'contracts', '12'],
    ['Won', 'won', '7'],
    ['Lost', 'lost', '5'],
    ['Win rate', 'winRate', '58.3%'],
    ['Total stake', 'totalStake', '$12.00'],
    ['Total payout', 'totalPayout', '$13.65'],
    ['Profit/Loss', 'profitLoss', '+$1.65'],
    ['Losing streak', 'currentLosingStreak', '1'],
    ['Longest losing streak', 'longestLosingStreak', '3'],
    ['Largest stake', 'largestStake', '$4.00'],
    ['Session time', 'sessionTime', '0:12:34'],
  ]);
});

test('profit colour and the buttons follow the model; a model without statistics draws no card', async () => {
  const enabled = [
    ['Reset', false],
    ['Export CSV', false],
  ];
  const disabled = [
    ['Reset', true],
    ['Export CSV', true],
  ];
  const cases = [
    [{ profitPositive: true }, ACCENT, enabled, []],
    [{ profitLoss: '-$0.40', profitPositive: false }, DANGER, enabled, []],
    [{ profitLoss: '$0.00', profitPositive: null }, TEXT, enabled, []],
    [{ journalAvailable: false }, ACCENT, disabled, ['Journal unavailable']],
    [{ profitPositive: false, journalAvailable: true }, DANGER, enabled, []],
  ];
  const { page, push, errors } = await openView(browser, tradingModel());
  assert.equal(await page.locator(CARD).count(), 0);
  for (const [overrides, profitColour, buttons, note] of cases) {
    await push(tradingModel({ statistics: statistics(overrides) }));
    const card = await readCard(page);
    const label = JSON.stringify(overrides);
    assert.equal(card.profitColour, profitColour, label);
    assert.deepEqual(card.buttons, buttons, label);
    assert.deepEqual(card.note, note, label);
  }
  await push(tradingModel());
  assert.equal(await page.locator(CARD).count(), 0);
  assert.deepEqual(errors, []);
});

test('Reset and Export CSV post their press intents, and nothing while the journal is away', async () => {
  const { page, push, intents, clearIntents } = await openView(
    browser,
    tradingModel({ statistics: statistics() }),
  );
  await page.click(`${CARD} button:text-is("Reset")`);
  await page.click(`${CARD} button:text-is("Export CSV")`);
  assert.deepEqual(await intents(), [
    { kind: 'press', button: 'resetSession' },
    { kind: 'press', button: 'exportCsv' },
  ]);
  await clearIntents();
  await push(tradingModel({ statistics: statistics({ journalAvailable: false }) }));
  await page.click(`${CARD} button:text-is("Reset")`, { force: true });
  await page.click(`${CARD} button:text-is("Export CSV")`, { force: true });
  assert.deepEqual(await intents(), []);
});

test('the card has the look of the other cards', async () => {
  const { page } = await openView(browser, tradingModel({ statistics: statistics() }));
  const look = await page.$eval(CARD, (card) => {
    const other = card.previousElementSibling;
    const keys = ['backgroundColor', 'borderTopColor', 'borderRadius', 'padding', 'width'];
    const read = (el) => keys.map((k) => getComputedStyle(el)[k]);
    return [read(card), read(other)];
  });
  assert.deepEqual(look[0], look[1]);
});
