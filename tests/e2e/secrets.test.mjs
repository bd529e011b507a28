// After a whole-program run against nalvor-sim that connects, trades, receives a malformed frame
// carrying a one-time address, loses its connection and fails a reconnection, neither the token
// nor any one-time password is in a file the program wrote or in a line it printed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import {
  Driver,
  control,
  envFor,
  filesUnder,
  freePort,
  freshHome,
  program,
  startSimulator,
  waitFor,
} from './lib.mjs';

const token = 'pat-e2e-Secret-Leak-Probe-77';
const planted = 'PLANTED-one-time-secret';

// Every place a secret could have gone, with where it was found.
function leaks(texts) {
  const found = [];
  for (const [where, text] of texts) {
    if (text.includes(token)) found.push(`the token in ${where}`);
    if (text.includes(planted)) found.push(`the planted one-time password in ${where}`);
    // A redacted address keeps "otp=<redacted>"; any other value after otp= is a leak.
    const otp = /otp=(?!<redacted>)[^&#\s"']+/i.exec(text);
    if (otp) found.push(`"${otp[0]}" in ${where}`);
  }
  return found;
}

test('no secret reaches a file or an output line, through drops, bad frames and failed reconnections', async () => {
  const sim = await startSimulator({ seed: 11 });
  const home = freshHome();
  // The program is WebKitWebDriver's child and prints on the driver's streams.
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: envFor(home),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let printed = '';
  driverProcess.stdout.on('data', (d) => {
    printed += d;
  });
  driverProcess.stderr.on('data', (d) => {
    printed += d;
  });
  const driver = new Driver(driverProcess, `http://127.0.0.1:${port}`);
  try {
    const { controlPort } = sim;
    await waitFor(
      'WebDriver',
      async () => (await fetch(`${driver.base}/status`).catch(() => null))?.ok,
    );
    const session = await driver.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: program('nalvor'), args: ['--automation'] },
        },
      },
    });
    driver.session = session.sessionId;
    await driver.request('POST', `/session/${driver.session}/timeouts`, {
      script: 15000,
      pageLoad: 5000,
      implicit: 0,
    });
    await waitFor('the view', () =>
      driver.run("return !!document.querySelector('.terminal-root')"),
    );

    await driver.type('#appId', '1089');
    await driver.type('#token', token);
    await driver.click('.connect-panel button');
    const connected = async () => (await driver.text('.connection-status')) === 'Connected';
    await waitFor('"Connected"', connected);
    await driver.click('.buy-btn');
    await waitFor('the contract to open', async () =>
      /^Contract \d+ opened\.$/.test(await driver.text('.connection-status')),
    );

    // A frame the client cannot read, quoting an address with a one-time password and the token.
    assert.equal(
      (await control(controlPort, `malformed all wss://h/ws/demo?otp=${planted} Bearer ${token}`))
        .ok,
      true,
    );
    // A drop, and a first reconnection whose address request fails.
    assert.equal((await control(controlPort, 'rest-fail 503')).ok, true);
    assert.equal((await control(controlPort, 'drop all abrupt')).ok, true);
    await waitFor('the reconnection', connected, { timeoutMs: 40000 });
  } finally {
    await driver.stop().catch(() => driverProcess.kill());
    sim.kill();
  }
  await waitFor(
    'the program to end',
    () => driverProcess.exitCode !== null || driverProcess.signalCode !== null,
  );
  assert.match(printed, /Reconnecting to Deriv/, 'the run went through a reconnection');

  const texts = [["the program's output", printed]];
  for (const file of filesUnder(home)) texts.push([file, readFileSync(file, 'latin1')]);
  assert.deepEqual(leaks(texts), []);
});
