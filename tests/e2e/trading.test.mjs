// Whole-program tests: the real terminal against the broker simulator, and the practice build
// against its built-in market, driven through WebDriver as a user would. The test build runs the
// program's clock and the markets ten times faster than real time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  Driver,
  buildDir,
  control,
  filesUnder,
  freshHome,
  startSimulator,
  waitFor,
} from './lib.mjs';

const rows = '[aria-label="Recent trades"] > div';
const countRows = (driver) =>
  driver.run('return document.querySelectorAll(arguments[0]).length', rows);

async function connect(driver, appId, token) {
  await driver.replace('#appId', appId);
  await driver.replace('#token', token);
  await driver.click('.connect-panel button');
  await waitFor('the trading layout', () =>
    driver.run("return !!document.querySelector('.trading-layout')"),
  );
}

test('the terminal connects to the broker, shows the balance and lists a contract bought by hand', async () => {
  const sim = await startSimulator();
  const home = freshHome();
  const driver = await Driver.start('nalvor', home);
  const token = 'pat-e2e-Secret-93';
  try {
    await connect(driver, '1089', token);
    await waitFor(
      '"Connected"',
      async () => (await driver.text('.connection-status')) === 'Connected',
    );
    await waitFor('the balance', async () =>
      (await driver.run("return document.querySelector('.terminal-header').textContent")).includes(
        '$10000.00 USD',
      ),
    );
    assert.equal(await countRows(driver), 0);
    assert.equal(await driver.text(`${rows.replace(' > div', '')} p`), 'No trades yet.');
    await driver.click('.buy-btn');
    await waitFor('the contract to open', async () =>
      /^Contract \d+ opened\.$/.test(await driver.text('.connection-status')),
    );
    await waitFor(
      'the settled record',
      async () =>
        (await driver.run(`return document.querySelectorAll('${rows} span').length`)) === 4,
    );
    const row = await driver.run(
      `return Array.from(document.querySelectorAll('${rows} span')).map((s) => s.textContent)`,
    );
    assert.equal(row[0], 'RISE');
    assert.equal(row[1], '$1');
    assert.match(row[2], /^(\+0\.\d+|-1)$/);
  } finally {
    await driver.stop();
    sim.kill();
  }
  // The application ID (settings file) and the token (secret store) are there after a restart.
  const again = await Driver.start('nalvor', home);
  try {
    await waitFor('the stored application ID', () =>
      again.run("return document.querySelector('#appId').value === '1089'"),
    );
    await waitFor('the stored token', () =>
      again.run("return document.querySelector('#token').value === arguments[0]", token),
    );
    assert.equal(await again.run("return document.querySelector('#accountType').value"), 'demo');
  } finally {
    await again.stop();
  }
  // Neither the token nor a one-time address was written anywhere in the clear.
  for (const file of filesUnder(home)) {
    const bytes = readFileSync(file);
    assert.equal(bytes.includes(token), false, `the token is in ${file}`);
    assert.equal(bytes.includes('otp='), false, `a one-time address is in ${file}`);
  }
});

test('the practice build trades against its own market: badge, balance, moving chart, manual and automatic trades', async () => {
  const driver = await Driver.start('nalvor-practice', freshHome());
  try {
    assert.equal(await driver.text('.practice-badge'), 'PRACTICE');
    await connect(driver, 'any', 'anything');
    await waitFor(
      'the balance',
      async () => (await driver.model()).balanceText === '$10000.00 USD',
    );
    const firstTicks = await waitFor('ticks', async () => {
      const ticks = (await driver.model()).trading.ticks;
      return ticks.length > 0 && ticks;
    });
    await waitFor(
      'the chart to move',
      async () =>
        JSON.stringify((await driver.model()).trading.ticks) !== JSON.stringify(firstTicks),
    );

    await driver.click('.buy-btn');
    await waitFor(
      'a settled manual trade',
      async () => (await driver.model()).trading.trades.length === 1,
    );

    await driver.click('#autoTrade');
    assert.equal(
      (await driver.model()).statusText,
      'Auto-Trader Active. Waiting for next entry...',
    );
    const trades = await waitFor(
      'two automatic trades',
      async () => {
        const listed = (await driver.model()).trading.trades;
        return listed.length >= 3 && listed;
      },
      { timeoutMs: 40000 },
    );
    // The automatic trades were bought 10 s apart (in the program's time). The listed time is the
    // settlement's: each contract starts at the first tick after its buy, so two settlements lie
    // 10 s apart give or take one tick interval (2 s), and the clock text drops the fractions.
    // Buying on every tick, or waiting for a settlement before the 10 s, falls well outside.
    const seconds = (t) => {
      const [h, m, s] = t
        .match(/(\d+):(\d+):(\d+)/)
        .slice(1)
        .map(Number);
      return h * 3600 + m * 60 + s;
    };
    const gap = seconds(trades[0].time) - seconds(trades[1].time);
    assert.ok(gap >= 7 && gap <= 13, `automatic trades ${gap} s apart`);
    await driver.click('#autoTrade');

    // Once the last contract has settled (five ticks: well under two seconds here), the statistics
    // card agrees with the listed trades.
    await sleep(2000);
    const settled = await waitFor(
      'the last contract to settle',
      async () => {
        const model = await driver.model();
        const stats = model.trading.statistics;
        return (
          !model.trading.buyDisabled &&
          Number(stats.contracts) === model.trading.trades.length &&
          model
        );
      },
      { timeoutMs: 20000 },
    );
    const listed = settled.trading.trades;
    const money = (amount) => `$${amount < 0 ? '-' : ''}${Math.abs(amount).toFixed(2)}`;
    const amount = (text) => Number(text.replace('$', ''));
    const won = listed.filter((t) => t.won).length;
    const profit = Math.round(listed.reduce((sum, t) => sum + Number(t.profit), 0) * 100) / 100;
    const expected = {
      contracts: String(listed.length),
      won: String(won),
      lost: String(listed.length - won),
      winRate: `${((100 * won) / listed.length).toFixed(1)}%`,
      totalStake: money(listed.reduce((sum, t) => sum + amount(t.stake), 0)),
      profitLoss: profit > 0 ? `+${money(profit)}` : money(profit),
    };
    for (const [member, text] of Object.entries(expected)) {
      assert.equal(await driver.text(`[data-stat="${member}"]`), text, member);
    }
    assert.match(await driver.text('[data-stat="sessionTime"]'), /^0:0\d:\d\d$/);

    // Export CSV names its file in the status text; the file holds a header and one row a contract.
    await driver.click('.stats-actions button:nth-child(2)');
    const status = await waitFor('the export', async () => {
      const text = (await driver.model()).statusText;
      return text.startsWith('Export') && text;
    });
    const exported = status.match(/^Exported (\d+) contracts to (.+\.csv)$/);
    assert.ok(exported, status);
    // A contract still open at the export is in the file too.
    assert.ok(Number(exported[1]) >= listed.length, status);
    const lines = readFileSync(exported[2], 'utf8')
      .split('\r\n')
      .filter((line) => line !== '');
    assert.equal(lines.length, Number(exported[1]) + 1);
  } finally {
    await driver.stop();
  }
});

test('a contract bought just before the terminal is killed settles once after it starts again', async () => {
  const sim = await startSimulator({ extra: ['--paused'] }); // no tick comes until the test says so
  const home = freshHome();
  const terminal = join(buildDir, 'src/app/nalvor');
  try {
    const driver = await Driver.start('nalvor', home);
    try {
      await connect(driver, '1089', 'pat-e2e-crash');
      await driver.click('.buy-btn');
      await waitFor('the contract to open', async () =>
        /^Contract \d+ opened\.$/.test((await driver.model()).statusText),
      );
      // Killed without a chance to write anything more; the program is this test's own child.
      const pid = Number(
        execFileSync('pgrep', ['-n', '-f', '-x', `${terminal} --automation`], { encoding: 'utf8' }),
      );
      process.kill(pid, 'SIGKILL');
    } finally {
      await driver.stop().catch(() => {});
    }
    const open = (await control(sim.controlPort, 'ledger')).contracts;
    assert.equal(open.length, 1);
    assert.equal(open[0].status, 'open');

    const again = await Driver.start('nalvor', home);
    try {
      await waitFor('the stored token', () =>
        again.run("return document.querySelector('#token').value !== ''"),
      );
      await again.click('.connect-panel button');
      await waitFor('the trading layout', () =>
        again.run("return !!document.querySelector('.trading-layout')"),
      );
      await control(sim.controlPort, 'resume');
      const model = await waitFor('the recovered contract to settle', async () => {
        const m = await again.model();
        return m.trading.trades.length > 0 && m;
      });
      await sleep(1500); // a second report of its end must not count it again
      const settled = (await control(sim.controlPort, 'ledger')).contracts;
      assert.equal(settled.length, 1);
      const now = await again.model();
      assert.equal(now.trading.trades.length, 1);
      assert.equal(now.trading.trades[0].won, settled[0].status === 'won');
      assert.equal(now.trading.statistics.contracts, '1');
      assert.equal(await again.text('[data-stat="contracts"]'), '1');
      assert.equal(model.trading.trades[0].type, 'RISE');
    } finally {
      await again.stop();
    }
  } finally {
    sim.kill();
  }
});
