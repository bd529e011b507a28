// Two-way binding: the model's texts reach the fields without ever disturbing what the user types.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openView, tradingModel } from './harness.mjs';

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
  const stale = tradingModel({ maxStake: '50', symbol: 'R_100', stake: '3' });
  await push(stale);
  const read = () => page.evaluate(() => [maxStake.value, symbol.value, stake.value]);
  assert.deepEqual(await read(), ['', 'R_10', '3'], 'unanswered');
  await page.evaluate(() => window.__answerAll());
  await page.keyboard.press('Tab');
  assert.deepEqual(await read(), ['', 'R_10', '3'], 'answered and left, no model since');
  await push(tradingModel({ maxStake: '0', symbol: 'R_10', stake: '3' }));
  assert.deepEqual(await read(), ['0', 'R_10', '3'], 'a model after the answers');
});
