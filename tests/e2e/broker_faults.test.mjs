// Whole-program tests of a broker that answers badly: the terminal says why the connect failed,
// keeps running and answering, and connects once the broker answers properly again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Driver, control, freshHome, startSimulator, waitFor } from './lib.mjs';

test('an account list of broken bytes fails the connect in the header; the next connect succeeds', async () => {
  const sim = await startSimulator({ seed: 5 });
  const driver = await Driver.start('nalvor', freshHome());
  try {
    // A 2xx whose body is neither JSON nor UTF-8: FF FE "{<html".
    assert.equal((await control(sim.controlPort, 'rest-fail-hex 200 fffe7b3c68746d6c')).ok, true);
    await driver.replace('#appId', '1089');
    await driver.replace('#token', 'pat-e2e-broken-bytes');
    await driver.click('.connect-panel button');
    const failed = await waitFor('"Failed: …" in the header', async () => {
      const status = await driver.text('.terminal-header .connection-status');
      return status?.startsWith('Failed: ') && status;
    });
    // The reader's text quotes the broken bytes; the header shows them as replacement characters.
    assert.match(failed, /parse error/);
    assert.ok(!/[\uD800-\uDFFF]/.test(failed), failed);
    assert.equal(await driver.run("return !!document.querySelector('.connect-panel')"), true);

    await driver.click('.connect-panel button');
    await waitFor(
      '"Connected"',
      async () => (await driver.text('.connection-status')) === 'Connected',
    );
    assert.equal(await driver.run("return !!document.querySelector('.trading-layout')"), true);
  } finally {
    await driver.stop();
    sim.kill();
  }
});
