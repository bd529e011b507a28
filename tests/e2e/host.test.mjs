// The host as a user meets it: one window of the right title and size, closing it ends the
// process with 0, the profile survives a restart, and the bridge refuses what is not granted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Driver, freshHome, innerSize, launch, waitFor, windowId, x } from './lib.mjs';

const title = 'Nalvor Software V 6.3.0';

test('the window has its title and a 1024 x 768 inner size, and closing it exits with 0', async () => {
  const run = launch('nalvor', freshHome());
  const id = await waitFor('the window', () => windowId(title));
  assert.equal(x('xdotool', 'getwindowname', id), title);
  await waitFor('the inner size', () => innerSize(id).width === 1024 || null, {
    timeoutMs: 5000,
  }).catch(() => {});
  assert.deepEqual(innerSize(id), { width: 1024, height: 768 });
  x('wmctrl', '-c', title);
  assert.equal(await run.exited, 0);
});

test('SIGTERM closes the window as the close button does', async () => {
  const run = launch('nalvor', freshHome());
  await waitFor('the window', () => windowId(title));
  run.child.kill('SIGTERM');
  assert.equal(await run.exited, 0);
});

test('the web view profile survives a restart', async () => {
  const home = freshHome();
  let driver = await Driver.start('nalvor', home);
  try {
    await driver.run("localStorage.setItem('nalvor_probe', 'kept')");
  } finally {
    await driver.stop();
  }
  driver = await Driver.start('nalvor', home);
  try {
    assert.equal(await driver.run("return localStorage.getItem('nalvor_probe')"), 'kept');
  } finally {
    await driver.stop();
  }
});

test('a bridge call to an operation that is not granted is refused and the window does not change', async () => {
  const driver = await Driver.start('nalvor', freshHome());
  try {
    const id = await waitFor('the window', () => windowId(title));
    const before = innerSize(id);
    for (const op of ['window_set_size', 'fetch', 'close']) {
      const result = await driver.runAsync(
        '(op) => window.nalvorBridge.call(op, { width: 10, height: 10 })',
        op,
      );
      assert.deepEqual(result, { refused: `operation not granted: ${op}` });
    }
    const ready = await driver.runAsync("() => window.nalvorBridge.call('ready')");
    assert.equal(ready.ok.brand, 'NALVOR SOFTWARE V6.3.0');
    assert.deepEqual(innerSize(id), before);
    assert.equal(x('xdotool', 'getwindowname', id), title);
  } finally {
    await driver.stop();
  }
});

test('navigation away from the app is refused', async () => {
  const driver = await Driver.start('nalvor', freshHome());
  try {
    await driver
      .request('POST', `/session/${driver.session}/url`, { url: 'http://127.0.0.1:9/' })
      .catch(() => {});
    assert.equal(await driver.run('return location.href'), 'app://main/');
  } finally {
    await driver.stop();
  }
});
