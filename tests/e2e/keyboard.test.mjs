// The emergency stop in the real window: Ctrl+Shift+S, pressed on the keyboard while the focus is in
// a field of the page, switches automatic trading off in the practice build; the page never sees
// the keys. The test build runs the program's clock ten times faster than real time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, freshHome, waitFor, x } from './lib.mjs';

const STOPPED = 'Emergency stop: automatic trading switched off.';

const recorded = async (driver) => (await driver.model()).trading.trades.length;

test('Ctrl+Shift+S with the focus in a field switches AUTO-TRADE off; trading stops there', async () => {
  const driver = await Driver.start('nalvor-practice', freshHome());
  try {
    await driver.connectPractice();
    await driver.click('#autoTrade');
    // The auto-trader at work: a first contract recorded.
    await waitFor('a contract bought automatically', async () => (await recorded(driver)) > 0, {
      timeoutMs: 30000,
    });

    // The stake field is locked while the auto-trader runs; Max Stake stays open to the keys.
    await driver.run(`const e = document.querySelector('#maxStake'); e.focus(); e.select();
      window.__keys = []; addEventListener('keydown', (k) => __keys.push(k.key), true);`);
    const id = await waitFor(
      'the window',
      () => x('xdotool', 'search', '--name', '^Nalvor Software').split('\n')[0],
    );
    x('xdotool', 'windowfocus', '--sync', id);
    x('xdotool', 'key', '--clearmodifiers', 'ctrl+shift+s');

    const stopped = await waitFor('AUTO-TRADE off', async () => {
      const model = await driver.model();
      return !model.trading.autoTrade && model;
    });
    // A buy under way at that moment still ends, and its opening may be the newer news.
    const status = stopped.statusText;
    assert.ok(status === STOPPED || /^Contract \d+ opened\.$/.test(status), status);
    assert.equal(await driver.run("return document.querySelector('#autoTrade').checked"), false);
    const page = await driver.run(
      'return { focus: document.activeElement.id, keys: window.__keys.filter((k) => k.length === 1) }',
    );
    assert.deepEqual(
      page,
      { focus: 'maxStake', keys: [] },
      'the field kept the focus, the page saw no S',
    );

    // A contract open at the stop ends and is recorded; nothing is bought after it.
    await sleep(1500);
    const settled = await recorded(driver);
    await sleep(3000);
    assert.equal(await recorded(driver), settled);
  } finally {
    await driver.stop();
  }
});
