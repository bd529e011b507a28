// Whole-program tests of money management in the practice build, driven through WebDriver as a
// user would: the question asked before automatic trading with real money, and a take-profit that
// halts automatic trading. The test build runs the program's clock ten times faster than real time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, freshHome, waitFor } from './lib.mjs';

async function connect(driver, accountType) {
  await driver.connectPractice(accountType);
  await waitFor('the balance', async () => (await driver.model()).balanceText !== null);
}

// Replaces a number field's text as typing over it does. WebKit moves no caret and selects nothing by
// key in a number field, so the text is selected first.
async function fill(driver, css, text) {
  await driver.run('const e = document.querySelector(arguments[0]); e.focus(); e.select();', css);
  await driver.type(css, text);
}

const headerText = (driver) =>
  driver.run("return document.querySelector('.terminal-header').textContent");

test('switching AUTO-TRADE on with the real practice account asks first; No buys nothing', async () => {
  const driver = await Driver.start('nalvor-practice', freshHome());
  try {
    await connect(driver, 'real');
    assert.match(await headerText(driver), /PRACTICE.*REAL\$10000\.00 USD/);

    await driver.click('#autoTrade');
    const question = await waitFor('the question', async () =>
      driver.run("return document.querySelector('[role=alertdialog]')?.textContent ?? null"),
    );
    assert.match(question, /Trade automatically with real money\?/);
    assert.match(question, /Survives \d+ losses in a row/);
    assert.match(question, /Stake planFlat/);
    let model = await driver.model();
    assert.equal(model.trading.autoTrade, false);
    assert.equal(model.realAccountQuestion.dailyLossLimit, '$100.00');
    // The odds of the settings, estimated when the question opened, in one line.
    const odds = await waitFor('the odds line', async () => {
      const text = await driver.text('[role=alertdialog] .question-odds');
      return text !== 'Estimating the odds\u2026' && text;
    });
    assert.match(
      odds,
      /^Risk of ruin \(1 h, a quick 2000 sessions\): \d+\.\d % halt.* · median \+?\$-?\d+\.\d\d · expected loss \d+\.\d % a contract$/,
    );

    await driver.click('.question-actions button:first-child');
    await waitFor(
      'the question to go',
      async () => (await driver.model()).realAccountQuestion === null,
    );
    // Three periods of the auto-trader, in the program's time.
    await sleep(3000);
    model = await driver.model();
    assert.equal(model.trading.autoTrade, false);
    assert.equal(model.trading.trades.length, 0);
    assert.equal(model.trading.statistics.contracts, '0');
    assert.equal(await driver.run("return document.querySelector('#autoTrade').checked"), false);
  } finally {
    await driver.stop();
  }
});

test('the demo practice account never asks', async () => {
  const driver = await Driver.start('nalvor-practice', freshHome());
  try {
    await connect(driver, 'demo');
    assert.match(await headerText(driver), /PRACTICE.*DEMO\$10000\.00 USD/);
    await driver.click('#autoTrade');
    const model = await driver.model();
    assert.equal(model.trading.autoTrade, true);
    assert.equal(model.realAccountQuestion, null);
    await driver.click('#autoTrade');
  } finally {
    await driver.stop();
  }
});

// Rise/Fall wins about half the time and a win pays 0.95 a dollar: at a flat stake the run's
// profit could wander for minutes before it reaches $1. The martingale on the base stake of $1
// makes each losing streak's win bring the run back above where it began, so two streaks reach $1;
// limits far above such a run keep the other halts out of the way.
test('a take-profit of $1 halts automatic trading once the run has made $1', async () => {
  const driver = await Driver.start('nalvor-practice', freshHome());
  try {
    await connect(driver, 'demo');
    await driver.click('#useMartingale');
    await fill(driver, '#multiplier', '2.1');
    await fill(driver, '#lossCount', '12');
    await fill(driver, '#maxStake', '10000');
    await fill(driver, '#dailyLossLimit', '100000');
    await driver.click('#takeProfitOn');
    await waitFor('the take-profit field', () =>
      driver.run("return !!document.querySelector('#takeProfit')"),
    );
    await fill(driver, '#takeProfit', '1');
    await waitFor('the take-profit in force', async () => {
      const money = (await driver.model()).trading.money;
      return money.takeProfitOn && money.takeProfit === '1';
    });
    const before = await driver.model();
    assert.equal(before.trading.stake, '1');

    await driver.click('#autoTrade');
    await waitFor(
      'the take-profit halt',
      async () =>
        (await driver.model()).statusText === 'HALTED: Take profit reached. Trading halted.',
      { timeoutMs: 90000, stepMs: 50 },
    );
    assert.equal((await driver.model()).trading.autoTrade, false);
    assert.equal(await driver.run("return document.querySelector('#autoTrade').checked"), false);

    // A contract bought before the halt may still settle; nothing is bought after it.
    await sleep(2000);
    const settled = (await driver.model()).trading.trades;
    await sleep(3000);
    const later = await driver.model();
    assert.equal(later.trading.trades.length, settled.length);
    assert.equal(later.trading.autoTrade, false);
    // Oldest first, the run's profit reached $1 on the way.
    let profit = 0;
    let peak = -Infinity;
    for (const trade of [...settled].reverse()) {
      profit += Number(trade.profit);
      peak = Math.max(peak, profit);
    }
    assert.ok(peak >= 1 - 1e-9, `the run's profit peaked at ${peak}`);
  } finally {
    await driver.stop();
  }
});
