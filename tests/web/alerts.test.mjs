// The "Alerts" card: closed at first so the trading screen keeps its look, drawn from the model as
// given once opened, each check box reporting its intent and the model deciding what it shows.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openView, tradingModel } from './harness.mjs';

let browser;
before(async () => (browser = await launch()));
after(() => browser.close());

const EVENTS = [
  ['halted', 'Trading halted'],
  ['takeProfit', 'Take profit reached'],
  ['paused', 'Trading paused'],
  ['resumed', 'Trading resumed'],
  ['disconnected', 'Disconnected for more than 30 s'],
  ['reconnected', 'Connected again'],
  ['noTicks', 'No ticks while connected'],
  ['tradeFailed', 'Trade failed while auto-trading'],
  ['journalUnavailable', 'Journal unavailable'],
];
const capitalised = (key) => key[0].toUpperCase() + key.slice(1);

function alerts({ notifications = true, sound = false, quiet = [] } = {}) {
  return {
    notifications,
    sound,
    events: EVENTS.map(([key, label]) => ({
      key,
      label,
      notifyField: `notify${capitalised(key)}`,
      notify: !quiet.includes(key),
      soundField: `sound${capitalised(key)}`,
      sound: !quiet.includes(key),
    })),
  };
}
const view = (settings) => tradingModel({}, { alerts: alerts(settings) });

const CARD = '.alerts-panel';
const checks = (page) =>
  page.$$eval(`${CARD} input[type=checkbox]`, (all) =>
    all.map((el) => [el.id, el.checked, el.getAttribute('aria-label')]),
  );

test('the card is closed at first, last in the right-hand column, showing its heading alone', async () => {
  const { page } = await openView(browser, view());
  const card = page.locator(CARD);
  assert.equal(await card.locator('summary').textContent(), 'Alerts');
  assert.equal(await card.evaluate((el) => el.open), false);
  assert.equal(await page.locator(`${CARD} input:visible`).count(), 0);
  assert.ok(
    await card.evaluate(
      (el) => el === document.querySelector('.trading-layout').children[1].lastElementChild,
    ),
  );
  // No model of the card, no card.
  const bare = await openView(browser, tradingModel());
  assert.equal(await bare.page.locator(CARD).count(), 0);
});

test('opened, it shows the channel switches and each event with its two check boxes', async () => {
  const { page, push } = await openView(browser, view({ sound: true, quiet: ['paused'] }));
  await page.click(`${CARD} summary`);
  const switches = await page.$$eval(`${CARD} > label`, (all) =>
    all.map((label) => [label.textContent, label.querySelector('input').id]),
  );
  assert.deepEqual(switches, [
    ['Notifications', 'alertNotifications'],
    ['Sound', 'alertSound'],
  ]);
  assert.deepEqual(
    await page.$$eval(`${CARD} thead th`, (all) => all.map((th) => th.textContent)),
    ['Event', 'Notify', 'Sound'],
  );
  assert.deepEqual(
    await page.$$eval(`${CARD} tbody th`, (all) => all.map((th) => th.textContent)),
    EVENTS.map(([, label]) => label),
  );
  const expected = [
    ['alertNotifications', true, null],
    ['alertSound', true, null],
    ...EVENTS.flatMap(([key, label]) => [
      [`notify${capitalised(key)}`, key !== 'paused', `${label}: notification`],
      [`sound${capitalised(key)}`, key !== 'paused', `${label}: sound`],
    ]),
  ];
  assert.deepEqual(await checks(page), expected);
  // A new model leaves the card open and shows its switches.
  await push(view({ notifications: false, sound: true, quiet: ['paused'] }));
  assert.equal(await page.locator(CARD).evaluate((el) => el.open), true);
  assert.equal(await page.isChecked('#alertNotifications'), false);
  // It fits the column.
  assert.ok(await page.$eval(CARD, (el) => el.scrollWidth <= el.clientWidth));
});

test('a channel switched off dims its column and keeps the choices shown', async () => {
  const { page, push } = await openView(browser, view({ notifications: true, sound: false }));
  await page.click(`${CARD} summary`);
  const opacity = (selector) =>
    page.$eval(`${CARD} tbody tr:first-child ${selector}`, (td) => getComputedStyle(td).opacity);
  assert.deepEqual([await opacity('.notify-column'), await opacity('.sound-column')], ['1', '0.4']);
  assert.equal(await page.isChecked('#soundHalted'), true);
  await push(view({ notifications: false, sound: true }));
  assert.deepEqual([await opacity('.notify-column'), await opacity('.sound-column')], ['0.4', '1']);
});

test('every check box reports its intent and the model decides what it shows', async () => {
  const model = view();
  const { page, intents, push } = await openView(browser, model);
  await page.click(`${CARD} summary`);
  await page.click('#alertSound');
  await page.click('#notifyHalted');
  await page.click('#soundJournalUnavailable');
  assert.deepEqual(await intents(), [
    { kind: 'toggle', field: 'alertSound', checked: true },
    { kind: 'toggle', field: 'notifyHalted', checked: false },
    { kind: 'toggle', field: 'soundJournalUnavailable', checked: false },
  ]);
  // A core that took none of it draws the card as it was.
  await push(model);
  assert.deepEqual(
    await page.evaluate(() =>
      ['alertSound', 'notifyHalted', 'soundJournalUnavailable'].map(
        (id) => document.getElementById(id).checked,
      ),
    ),
    [false, true, true],
  );
});

test('the keyboard opens the card and switches its check boxes', async () => {
  const { page, intents } = await openView(browser, view());
  await page.focus(`${CARD} summary`);
  await page.keyboard.press('Enter');
  assert.equal(await page.locator(CARD).evaluate((el) => el.open), true);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'alertNotifications');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'notifyHalted');
  await page.keyboard.press('Space');
  assert.deepEqual(await intents(), [{ kind: 'toggle', field: 'notifyHalted', checked: false }]);
});
