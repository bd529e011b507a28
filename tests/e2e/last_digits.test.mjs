// Whole-program test of the last digits in the practice build, driven through WebDriver as a user
// would: the bars are filled from the market's tick history as soon as the terminal connects, and
// move on as ticks come. The test build runs the program's clock and the market ten times faster.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Driver, freshHome, waitFor } from './lib.mjs';

// The counts the page draws, digit by digit, and the total it says it counted.
const drawn = (driver) =>
  driver.run(`return {
    counts: Array.from(document.querySelectorAll('.digit-counts span')).map((s) => Number(s.textContent)),
    total: document.querySelector('[data-digit-total]').textContent,
  }`);

test('the digit bars fill at once after connecting and move on as ticks arrive', async () => {
  const driver = await Driver.start('nalvor-practice', freshHome());
  try {
    await driver.connectPractice();
    // The live chart shows first, as before the tabs.
    assert.equal(
      await driver.run("return document.querySelector('#tab-chart').getAttribute('aria-selected')"),
      'true',
    );
    await driver.click('#tab-digits');

    // A thousand ticks of the stream alone would take 200 s here: a full window within the wait
    // came from the history.
    // The page draws what the core counts. A tick between the two readings moves the core on
    // before the page; the next reading catches up.
    const first = await waitFor('a full window, drawn as the core counts it', async () => {
      const now = await drawn(driver);
      if (now.total !== '1000 ticks counted') return false;
      const digits = (await driver.model()).trading.digits;
      const counted = digits.bars.map((bar) => bar.count);
      return digits.total === 1000 && JSON.stringify(counted) === JSON.stringify(now.counts) && now;
    });
    assert.equal(
      first.counts.reduce((a, b) => a + b, 0),
      1000,
    );

    // Each tick moves the window on: the oldest digit leaves, the newest comes.
    const moved = await waitFor('the bars to move', async () => {
      const now = await drawn(driver);
      return JSON.stringify(now.counts) !== JSON.stringify(first.counts) && now;
    });
    assert.equal(
      moved.counts.reduce((a, b) => a + b, 0),
      1000,
    );

    // The trader's window: the latest hundred.
    await driver.run(`const list = document.querySelector('#digitWindow');
      list.value = '100'; list.dispatchEvent(new Event('change', { bubbles: true }));`);
    const hundred = await waitFor('the window of 100', async () => {
      const now = await drawn(driver);
      return now.total === '100 ticks counted' && now;
    });
    assert.equal(
      hundred.counts.reduce((a, b) => a + b, 0),
      100,
    );
  } finally {
    await driver.stop();
  }
});
