// Whole-program test of the run's picture: in the practice build, the statistics card's equity
// curve gains one point for each contract that settles, in the model and on the screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Driver, freshHome, waitFor } from './lib.mjs';

test('the equity curve grows by one point with each settled contract, ending at the profit/loss', async () => {
  const driver = await Driver.start('nalvor-practice', freshHome());
  try {
    await driver.connectPractice();
    await waitFor('the chart to receive ticks', async () => {
      const model = await driver.model();
      return model.layout === 'trading' && model.trading.ticks.length > 0;
    });
    const drawnPoints = () =>
      driver.run(
        "const e = document.querySelector('.equity-curve'); return e && e.dataset.points;",
      );
    assert.deepEqual((await driver.model()).trading.equity, { points: [], drawdown: null });
    assert.equal(await drawnPoints(), '0');

    for (let settled = 1; settled <= 3; settled++) {
      await waitFor('the buy button', () =>
        driver.run("return !document.querySelector('.buy-btn').disabled"),
      );
      await driver.click('.buy-btn');
      const model = await waitFor(`contract ${settled} to settle`, async () => {
        const now = await driver.model();
        return Number(now.trading.statistics.contracts) === settled && now;
      });
      const { points } = model.trading.equity;
      assert.equal(points.length, settled);
      assert.ok(
        points.every((p, i) => i === 0 || p[0] >= points[i - 1][0]),
        JSON.stringify(points),
      );
      // The last point is the profit/loss so far, to the cent, which the trades listed add up to.
      const listed = model.trading.trades.reduce((sum, t) => sum + Number(t.profit), 0);
      assert.ok(Math.abs(points.at(-1)[1] - listed) < 0.005, `${points.at(-1)[1]} ${listed}`);
      await waitFor(
        `${settled} points drawn`,
        async () => (await drawnPoints()) === String(settled),
      );
    }
  } finally {
    await driver.stop();
  }
});
