// The account badge in the header and the question asked before automatic trading with real money.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { connectModel, launch, openView, tradingModel } from './harness.mjs';

let browser;
before(async () => (browser = await launch()));
after(() => browser.close());

const QUESTION = {
  summary: 'Survives 4 losses in a row; the 5th halts (circuit breaker) with $31.00 lost.',
  plan: 'Martingale',
  maxStake: '$50.00',
  lossCount: '5',
  dailyLossLimit: '$100.00',
};

test('the header names the account beside the balance, the practice badge stays', async () => {
  const cases = [
    [connectModel({ accountBadge: null }), []],
    [tradingModel({}, { accountBadge: 'DEMO' }), ['DEMO', '$10000.00 USD', 'Connected']],
    [tradingModel({}, { accountBadge: 'REAL', balanceText: null }), ['REAL', 'Connected']],
    [
      tradingModel({}, { accountBadge: 'REAL', practice: true }),
      ['PRACTICE', 'REAL', '$10000.00 USD', 'Connected'],
    ],
  ];
  const { page, push } = await openView(browser, connectModel());
  for (const [model, expected] of cases) {
    await push(model);
    const texts = await page.$$eval('.terminal-header :is(span, div):not(:has(*))', (all) =>
      all.filter((e) => !e.matches('.brand') && e.textContent !== '').map((e) => e.textContent),
    );
    assert.deepEqual(texts, expected, JSON.stringify(model.accountBadge));
  }
  const colour = (account) =>
    page.$eval(`.account-badge[data-account="${account}"]`, (e) => getComputedStyle(e).color);
  assert.equal(await colour('REAL'), 'rgb(255, 77, 106)');
  await push(tradingModel({}, { accountBadge: 'DEMO' }));
  assert.equal(await colour('DEMO'), 'rgb(122, 134, 153)');
});

test('the question shows the worst losing run and the limits, with No focused', async () => {
  const { page, push } = await openView(browser, tradingModel({}, { accountBadge: 'REAL' }));
  assert.equal(await page.locator('[role=alertdialog]').count(), 0);
  await push(tradingModel({}, { accountBadge: 'REAL', realAccountQuestion: QUESTION }));
  const dialog = page.locator('[role=alertdialog]');
  assert.equal(await dialog.locator('h2').textContent(), 'Trade automatically with real money?');
  assert.equal(await dialog.locator('#question-summary').textContent(), QUESTION.summary);
  assert.deepEqual(
    await dialog
      .locator('dl > div')
      .evaluateAll((rows) =>
        rows.map((row) => [row.children[0].textContent, row.children[1].textContent]),
      ),
    [
      ['Stake plan', 'Martingale'],
      ['Max stake', '$50.00'],
      ['Losses in a row', '5'],
      ['Daily loss limit', '$100.00'],
    ],
  );
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'No');
  // It covers the layout: a click meant for the switch below reaches the dialog's backdrop.
  const box = await page.locator('#autoTrade').boundingBox();
  assert.equal(
    await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y).className,
      [box.x + box.width / 2, box.y + box.height / 2],
    ),
    'question-backdrop',
  );
  // Only the trading layout asks.
  await push(connectModel({ realAccountQuestion: QUESTION }));
  assert.equal(await dialog.count(), 0);
});

test('Yes, No, Enter on the focused No and Escape post the answers', async () => {
  const model = tradingModel({}, { accountBadge: 'REAL', realAccountQuestion: QUESTION });
  const { page, intents } = await openView(browser, model);
  await page.click('[role=alertdialog] button:text-is("Yes")');
  await page.click('[role=alertdialog] button:text-is("No")');
  await page.focus('.question-actions button:first-child');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Escape');
  const press = (button) => ({ kind: 'press', button });
  assert.deepEqual(await intents(), [
    press('confirmRealAccount'),
    press('declineRealAccount'),
    press('declineRealAccount'),
    press('declineRealAccount'),
  ]);
});
