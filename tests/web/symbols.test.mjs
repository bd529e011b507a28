// The symbol choice: the five until the core sends the broker's groups, then those groups, with
// the symbols that cannot be traded marked and disabled.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, openView, tradingModel } from './harness.mjs';

let browser;
before(async () => (browser = await launch()));
after(() => browser.close());

// Each option as [group label or null, value, text, disabled].
function readChoice(page) {
  return page.$$eval('#symbol option', (options) =>
    options.map((o) => [
      o.parentElement.tagName === 'OPTGROUP' ? o.parentElement.label : null,
      o.value,
      o.textContent,
      o.disabled,
    ]),
  );
}

const option = (value, label, disabled = false) => ({ value, label, disabled });
const BROKERS_GROUPS = [
  {
    label: 'Continuous Indices',
    options: [
      option('1HZ10V', 'Volatility 10 (1s) Index (closed)', true),
      option('R_10', 'Volatility 10 Index'),
      option('1HZ25V', 'Volatility 25 (1s) Index (suspended)', true),
      option('R_100', 'Volatility 100 Index'),
    ],
  },
  { label: 'Jump Indices', options: [option('JD10', 'Jump 10 Index')] },
];

describe('the symbol choice', () => {
  test('shows the five without groups before the broker list arrives', async () => {
    const { page, errors } = await openView(browser, tradingModel());
    assert.deepEqual(await readChoice(page), [
      [null, 'R_10', 'Volatility 10', false],
      [null, 'R_25', 'Volatility 25', false],
      [null, 'R_50', 'Volatility 50', false],
      [null, 'R_75', 'Volatility 75', false],
      [null, 'R_100', 'Volatility 100', false],
    ]);
    assert.equal(await page.$eval('#symbol', (s) => s.value), 'R_100');
    assert.equal(await page.locator('#symbol optgroup').count(), 0);
    assert.deepEqual(errors, []);
  });

  test('shows the broker groups, keeps the selection and posts only open symbols', async () => {
    const { page, push, intents, errors } = await openView(browser, tradingModel());
    await push(tradingModel({ symbolGroups: BROKERS_GROUPS }));
    assert.deepEqual(await readChoice(page), [
      ['Continuous Indices', '1HZ10V', 'Volatility 10 (1s) Index (closed)', true],
      ['Continuous Indices', 'R_10', 'Volatility 10 Index', false],
      ['Continuous Indices', '1HZ25V', 'Volatility 25 (1s) Index (suspended)', true],
      ['Continuous Indices', 'R_100', 'Volatility 100 Index', false],
      ['Jump Indices', 'JD10', 'Jump 10 Index', false],
    ]);
    assert.equal(await page.$eval('#symbol', (s) => s.value), 'R_100');

    await page.selectOption('#symbol', 'JD10');
    // A disabled option cannot be chosen: the browser refuses, and nothing is posted.
    await assert.rejects(page.selectOption('#symbol', '1HZ10V', { timeout: 500 }));
    assert.deepEqual(await intents(), [{ kind: 'choose', field: 'symbol', value: 'JD10' }]);

    await push(
      tradingModel({
        symbol: 'JD10',
        chartTitle: 'JD10 Live Tick Chart',
        symbolGroups: BROKERS_GROUPS,
      }),
    );
    assert.equal(await page.$eval('#symbol', (s) => s.value), 'JD10');
    assert.deepEqual(errors, []);
  });
});
