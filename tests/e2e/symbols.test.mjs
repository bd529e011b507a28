// Whole-program test of the broker's symbol list in the practice build, driven through WebDriver
// as a user would: the list read after the connect, and a one-second index chosen and charted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Driver, freshHome, waitFor } from './lib.mjs';

// The test build runs the program's clock and its market this many times faster than real time.
const TIME_SCALE = 10;

const chartHeading = (driver) =>
  driver.run(`return Array.from(document.querySelectorAll('h3'))
    .map((h) => h.textContent).find((t) => t.endsWith('Live Tick Chart')) ?? null`);

test('choosing a one-second index from the broker list streams its ticks into the chart', async () => {
  const driver = await Driver.start('nalvor-practice', freshHome());
  try {
    await driver.connectPractice();
    await waitFor('the broker list in the choice', () =>
      driver.run(
        'return !!document.querySelector(\'#symbol optgroup[label="Continuous Indices"] option[value="1HZ10V"]\')',
      ),
    );
    const option = (value) =>
      driver.run(
        'const o = document.querySelector(`#symbol option[value="${arguments[0]}"]`); return [o.textContent, o.disabled];',
        value,
      );
    assert.deepEqual(await option('1HZ10V'), ['Volatility 10 (1s) Index', false]);
    assert.deepEqual(await option('R_100'), ['Volatility 100 Index', false]);
    assert.equal(await driver.run("return document.querySelector('#symbol').value"), 'R_100');

    await driver.click('#symbol option[value="1HZ10V"]');
    await waitFor(
      'the heading to name the index',
      async () => (await chartHeading(driver)) === '1HZ10V Live Tick Chart',
    );
    assert.equal((await driver.model()).trading.symbol, '1HZ10V');

    // Twenty ticks counted from the new stream's second: about one a second of the broker's time
    // (a 2-second index would take twice as long).
    const since = async (count) => {
      await waitFor(
        `${count} ticks`,
        async () => (await driver.model()).trading.ticks.length >= count,
        {
          stepMs: 20,
        },
      );
      return performance.now();
    };
    const start = await since(2);
    const end = await since(22);
    const brokerSecondsPerTick = (((end - start) / 1000) * TIME_SCALE) / 20;
    assert.ok(
      brokerSecondsPerTick > 0.6 && brokerSecondsPerTick < 1.5,
      `a tick every ${brokerSecondsPerTick.toFixed(2)} s of the broker's time`,
    );
  } finally {
    await driver.stop();
  }
});
