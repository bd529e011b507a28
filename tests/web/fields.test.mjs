// Two-way binding: the model's texts reach the fields without ever disturbing what the user types.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { connectModel, launch, openView, tradingModel } from './harness.mjs';

let browser;
before(async () => (browser = await launch()));
after(() => browser.close());

const field = (page, id) =>
  page.$eval(`#${id}`, (el) => ({ value: el.value, partial: el.validity.badInput }));

test('a different text from the model is shown at once: a fallback, or a value set elsewhere', async () => {
  const { page, push } = await openView(browser, tradingModel());
  await page.fill('#stake', '');
  await push(tradingModel({ stake: '0' }));
  assert.equal((await field(page, 'stake')).value, '0');
  await push(
    tradingModel({
      stake: '0',
      maxStake: '75',
      symbol: 'R_50',
      autoTrade: true,
      useMartingale: true,
    }),
  );
  assert.deepEqual(
    await page.evaluate(() => [
      maxStake.value,
      symbol.value,
      autoTrade.checked,
      useMartingale.checked,
    ]),
    ['75', 'R_50', true, true],
  );
});

test('entries still being typed stay as typed while the field has the focus', async () => {
  const cases = [
    // typed, the model's answer, typed next, the field's value after it
    ['2.', '2', '5', '2.5'],
    ['-', '0', '3', '-3'],
    ['1e', '1', '2', '1e2'],
    ['.', '0', '5', '.5'],
  ];
  const { page, push } = await openView(browser, tradingModel());
  for (const [typed, answer, next, value] of cases) {
    await page.fill('#stake', '');
    await page.type('#stake', typed);
    await push(tradingModel({ stake: answer }));
    await page.keyboard.type(next);
    assert.deepEqual(await field(page, 'stake'), { value, partial: false }, typed);
  }
});

test('a field left with an incomplete entry shows the model text again', async () => {
  const { page, push } = await openView(browser, tradingModel());
  await page.fill('#dailyLossLimit', '');
  await page.type('#dailyLossLimit', '-');
  await push(tradingModel({ dailyLossLimit: '0' }));
  assert.equal((await field(page, 'dailyLossLimit')).partial, true);
  await page.keyboard.press('Tab');
  assert.deepEqual(await field(page, 'dailyLossLimit'), { value: '0', partial: false });
});

test('a model that may predate the user change is not drawn into that field', async () => {
  const { page, push } = await openView(browser, tradingModel());
  await page.evaluate(() => (window.__holdAnswers = true));
  await page.selectOption('#symbol', 'R_10');
  await page.fill('#maxStake', '');
  const stale = tradingModel({ maxStake: '50', symbol: 'R_100', stake: '3' }, { intentsTaken: 0 });
  await push(stale);
  const read = () => page.evaluate(() => [maxStake.value, symbol.value, stake.value]);
  assert.deepEqual(await read(), ['', 'R_10', '3'], 'unanswered');
  await page.evaluate(() => window.__answerAll());
  await page.keyboard.press('Tab');
  assert.deepEqual(await read(), ['', 'R_10', '3'], 'answered and left, no model since');
  await push(tradingModel({ maxStake: '0', symbol: 'R_10', stake: '3' }));
  assert.deepEqual(await read(), ['0', 'R_10', '3'], 'a model after the answers');
});

// The multiplier and loss-count fields show only with the martingale on.
const martingale = { useMartingale: true };

test('a reading that reached the page before its answer shows as soon as the answer arrives', async () => {
  const cases = [
    // field, typed, the text of the value in force
    ['multiplier', '0', '1'],
    ['lossCount', '2.7', '2'],
    ['stake', '1e-400', '0'],
  ];
  const { page, push } = await openView(browser, tradingModel(martingale));
  await page.evaluate(() => (window.__holdAnswers = true));
  for (const [id, typed, shown] of cases) {
    await page.fill(`#${id}`, typed);
    const taken = await page.evaluate(() => window.__intents.length);
    await push(tradingModel({ ...martingale, [id]: shown }, { intentsTaken: taken }));
    assert.equal((await field(page, id)).value, typed, `${id}: unanswered`);
    await page.evaluate(() => window.__answerAll());
    assert.equal((await field(page, id)).value, shown, `${id}: answered, no model since`);
  }
});

test('an answer does not draw a model that misses a later edit into the field being typed', async () => {
  const { page, push } = await openView(browser, tradingModel(martingale));
  await page.evaluate(() => (window.__holdAnswers = true));
  await page.fill('#multiplier', '');
  await page.type('#multiplier', '0');
  const taken = await page.evaluate(() => window.__intents.length);
  await push(tradingModel({ ...martingale, multiplier: '1' }, { intentsTaken: taken }));
  await page.keyboard.type('5');
  await page.evaluate(() => window.__answerAll());
  assert.equal((await field(page, 'multiplier')).value, '05', 'the model holds "0" only');
  await push(tradingModel({ ...martingale, multiplier: '5' }));
  assert.equal((await field(page, 'multiplier')).value, '5', 'the model that holds "05"');
});

// The connection panel with the token members given.
const connect = (members, overrides = {}) =>
  connectModel({
    connect: { appId: '', tokenRevision: 0, accountType: 'demo', ...members },
    ...overrides,
  });

test('the token fills its field once for each revision; what the user types stays', async () => {
  const { page, push } = await openView(browser, connect({ token: '' }));
  const token = () => page.$eval('#token', (el) => el.value);
  await push(connect({ tokenRevision: 1, token: 'stored-pat' }));
  assert.equal(await token(), 'stored-pat', 'read from the store after the page opened');
  await page.fill('#token', 'typed-pat');
  await push(connect({ tokenRevision: 1 }));
  await page.keyboard.press('Tab');
  assert.equal(await token(), 'typed-pat', 'later models carry no token');
  await push(connect({ tokenRevision: 1, token: 'stored-pat' }));
  assert.equal(await token(), 'typed-pat', 'a revision already filled');
});

test('a token read while the typed one is on its way to the core leaves the typing alone', async () => {
  const { page, push } = await openView(browser, connect({ token: '' }));
  await page.evaluate(() => (window.__holdAnswers = true));
  await page.type('#token', 'ty');
  await push(connect({ tokenRevision: 1, token: 'stored-pat' }, { intentsTaken: 0 }));
  assert.equal(await page.$eval('#token', (el) => el.value), 'ty');
});
