// Whole-program test of a token the broker stops accepting while the terminal trades: the header
// tells the trader to check the token, AUTO-TRADE is off, the program stops calling the REST API,
// and the stored token is still there after a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, control, freshHome, startSimulator, waitFor } from './lib.mjs';

const token = 'pat-e2e-Revoked-Token-31';
const rejected = 'Failed: Token rejected by Deriv: check your API token';

test('a token revoked while auto-trading stops the trading and the reconnections, and stays stored', async () => {
  const sim = await startSimulator({ seed: 21 });
  const home = freshHome();
  const driver = await Driver.start('nalvor', home);
  try {
    await driver.replace('#appId', '1089');
    await driver.replace('#token', token);
    await driver.click('.connect-panel button');
    await waitFor(
      '"Connected"',
      async () => (await driver.text('.connection-status')) === 'Connected',
    );
    await driver.click('#autoTrade');
    assert.equal((await driver.model()).trading.autoTrade, true);

    // The control channel redacts tokens in its answers; the command itself is never printed.
    assert.equal((await control(sim.controlPort, `revoke-token ${token}`)).ok, true);
    assert.equal((await control(sim.controlPort, 'drop all abrupt')).ok, true);
    await waitFor('the token message', async () => (await driver.model()).statusText === rejected, {
      timeoutMs: 30000,
    });
    const model = await driver.model();
    assert.equal(model.trading.autoTrade, false);
    assert.equal(model.layout, 'connect', 'the panel shows again, to check the token');
    assert.equal(await driver.text('.connection-status'), rejected);

    // Three seconds of the program's clock, which runs ten times faster than real time in this
    // build, and more: no REST call goes out with the rejected token.
    const calls = async () => (await control(sim.controlPort, 'rest-calls')).rest_calls.length;
    const before = await calls();
    await sleep(1500);
    assert.equal(await calls(), before);
  } finally {
    await driver.stop();
    sim.kill();
  }
  // The stored token was kept: a restart fills the field from the secret store.
  const again = await Driver.start('nalvor', home);
  try {
    const stored = await waitFor('the stored token', () =>
      again.run("return document.querySelector('#token').value === arguments[0]", token),
    );
    assert.ok(stored);
  } finally {
    await again.stop();
  }
});
