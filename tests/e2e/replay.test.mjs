// Whole-program test of the "Replay" view: in the practice build, replays of the ticks recorded
// and of those the market kept, and the odds of a session, run on the current settings and show their results, the replay's CSV
// is written apart, and the real statistics card and the real CSV export stay as they were.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { Driver, freshHome, waitFor } from './lib.mjs';

// The figures of the real statistics card that only a contract can change.
const COUNTED = ['contracts', 'won', 'lost', 'totalStake', 'totalPayout', 'profitLoss'];
const counted = (statistics) => COUNTED.map((member) => statistics[member]);

// Replaces a number field's text: WebKit selects nothing by key in a number field.
async function fill(driver, css, text) {
  await driver.run('const e = document.querySelector(arguments[0]); e.focus(); e.select();', css);
  await driver.type(css, text);
}

// WebKit's WebDriver scrolls a control only to the window's edge, where its click can miss it.
async function clickCentred(driver, css) {
  await driver.run(
    "document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });",
    css,
  );
  await driver.click(css);
}

async function exportRealCsv(driver) {
  await clickCentred(driver, '.session-stats .stats-actions button:nth-child(2)');
  const status = await waitFor('the export', async () => {
    const text = (await driver.model()).statusText;
    return /^Exported \d+ contracts to /.test(text) && text;
  });
  return readFileSync(status.replace(/^Exported \d+ contracts to /, ''), 'utf8');
}

test('a replay and the odds run in the Replay view and leave the real statistics and export alone', async () => {
  const driver = await Driver.start('nalvor-practice', freshHome());
  try {
    await driver.connectPractice();
    // One real contract, so that the real card and export hold something to keep.
    await waitFor('the buy button', () =>
      driver.run("return !document.querySelector('.buy-btn').disabled"),
    );
    await driver.click('.buy-btn');
    const before = await waitFor('the contract to settle', async () => {
      const model = await driver.model();
      return model.trading.statistics.contracts === '1' && model;
    });
    const realCsv = await exportRealCsv(driver);

    // Let the market stream a while: the ticks are recorded as they come.
    await waitFor(
      'ticks to replay',
      async () => (await driver.model()).trading.ticks.length >= 40,
      {
        timeoutMs: 30000,
      },
    );
    await driver.click('#view-replay');
    await waitFor('the Replay view', () =>
      driver.run("return !!document.querySelector('.replay-layout')"),
    );
    // The ticks streamed so far are recorded: today is offered, and replayed at first.
    const { replay: opened } = await driver.model();
    assert.match(opened.period, /^day:\d+$/);
    const recorded = Number(/(\d+) ticks? /.exec(opened.periods[0].label)[1]);
    assert.ok(recorded > 0, opened.periods[0].label);
    await clickCentred(driver, '#runReplay');
    const replayedDay = await waitFor('the replay of the recorded day', async () => {
      const { replay } = await driver.model();
      return replay.running === 'none' && replay.result && replay;
    });
    assert.match(replayedDay.result.title, /^R_100 · \d{4}-\d{2}-\d{2}$/);
    assert.match(replayedDay.note, /^Replayed [1-9]\d* ticks\.$/);

    // Then what the broker kept of the market.
    await driver.click('#replayPeriod option[value="broker"]');
    await clickCentred(driver, '#runReplay');
    const replayed = await waitFor(
      'the replay',
      async () => {
        const { replay } = await driver.model();
        return replay.running === 'none' && replay.result?.title.includes('broker') && replay;
      },
      { timeoutMs: 60000 },
    );
    assert.match(replayed.note, /^Replayed \d+ ticks\.$/);
    const ticks = Number(/\d+/.exec(replayed.note)[0]);
    assert.ok(ticks >= 40, replayed.note);
    assert.equal(replayed.result.ticks, `${ticks} ticks replayed`);
    assert.match(
      replayed.result.expectedLoss,
      /^Expected loss per contract: \d+\.\d % of the stake/,
    );
    const points = replayed.result.equity.points.length;
    await waitFor(
      'the replay drawn',
      async () =>
        (await driver.run(
          "const c = document.querySelector('.replay-result .equity-curve'); return c && c.dataset.points;",
        )) === String(points),
    );
    assert.equal(
      await driver.text('.replay-result [data-stat=contracts]'),
      replayed.result.statistics.contracts,
    );

    // Its CSV on its own, beside the journal's, one row a replayed contract.
    await clickCentred(driver, '#exportReplayCsv');
    const exported = await waitFor('the replay export', async () => {
      const text = (await driver.model()).statusText;
      return /^Exported \d+ replayed contracts to /.test(text) && text;
    });
    const replayFile = exported.replace(/^Exported \d+ replayed contracts to /, '');
    assert.match(basename(replayFile), /^nalvor-replay-R_100-\d{8}T\d{6}Z\.csv$/);
    const rows = readFileSync(replayFile, 'utf8').trimEnd().split('\r\n');
    assert.equal(rows.length - 1, Number(/\d+/.exec(exported)[0]));
    assert.equal(rows[0], realCsv.split('\r\n')[0], 'the journal export has the same columns');

    // The odds, on fewer sessions than the default for the test's sake.
    await fill(driver, '#oddsSessions', '300');
    await fill(driver, '#oddsMinutes', '10');
    await clickCentred(driver, '#runOdds');
    const simulated = await waitFor(
      'the simulation',
      async () => {
        const { replay } = await driver.model();
        return replay.running === 'none' && replay.odds.result && replay.odds.result;
      },
      { timeoutMs: 60000 },
    );
    assert.match(simulated.title, /^\d+ sessions of up to 10 min$/);
    assert.match(simulated.median, /\$/);
    assert.match(await driver.text('.odds-result [data-odds=median]'), /\$/);
    assert.ok(await driver.run("return !!document.querySelector('.odds-histogram canvas')"));

    // Back on the trading view, the real card and the real export are as they were.
    await driver.click('#view-trading');
    const after = await driver.model();
    assert.deepEqual(counted(after.trading.statistics), counted(before.trading.statistics));
    assert.deepEqual(after.trading.equity, before.trading.equity);
    assert.equal(await exportRealCsv(driver), realCsv);
  } finally {
    await driver.stop();
  }
});
