// Whole-program test: a broker that keeps the socket open but stops answering is noticed, and the
// terminal connects anew. The test build runs the program's clock and the simulator ten times
// faster than real time, so the watch's limits pass in a few real seconds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Driver, control, filesUnder, freshHome, startSimulator, waitFor } from './lib.mjs';

const openConnections = async (sim) =>
  (await control(sim.controlPort, 'connections')).connections.filter((c) => c.open);

test('a terminal whose broker falls silent connects anew and its header says "Connected" again', async () => {
  const sim = await startSimulator();
  const home = freshHome();
  const driver = await Driver.start('nalvor', home);
  try {
    await driver.replace('#appId', '1089');
    await driver.replace('#token', 'pat-e2e-silence');
    await driver.click('.connect-panel button');
    await waitFor(
      '"Connected"',
      async () => (await driver.text('.connection-status')) === 'Connected',
    );
    await waitFor('ticks', async () => (await driver.model()).trading.ticks.length > 0);
    const [silenced] = await openConnections(sim);

    await control(sim.controlPort, 'silence all');
    const [fresh] = await waitFor(
      'the silent connection to be left for a new one',
      async () => {
        const open = await openConnections(sim);
        return !open.some((c) => c.id === silenced.id) && open.length === 1 && open;
      },
      { timeoutMs: 30000 },
    );
    assert.equal(fresh.silent, false);
    await waitFor(
      '"Connected" again',
      async () => (await driver.text('.connection-status')) === 'Connected',
    );
    // The chart's stream was renewed on the new connection.
    const ticks = JSON.stringify((await driver.model()).trading.ticks);
    await waitFor(
      'the chart to move again',
      async () => JSON.stringify((await driver.model()).trading.ticks) !== ticks,
    );
  } finally {
    await driver.stop();
    sim.kill();
  }
  // The program's log, complete once it has ended, says why the connection was renewed.
  const log = filesUnder(home)
    .filter((file) => file.endsWith('nalvor.log'))
    .map((file) => readFileSync(file, 'utf8'))
    .join('');
  assert.match(log, /The connection to Deriv is renewed: /);
  assert.equal(log.includes('pat-e2e-silence'), false);
});
