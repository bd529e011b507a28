// Whole-program tests of the desktop alerts in the practice build: under the test's private session
// bus a stand-in notification service records what the program tells it; without any notification
// service the program trades on and says so once in its log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, buildDir, filesUnder, freshHome, waitFor } from './lib.mjs';

const haltText = 'HALTED: Circuit breaker: max consecutive losses reached.';

// Owns org.freedesktop.Notifications on the session bus until stopped; each Notify call is one JSON
// line in `file`.
async function startRecorder(file) {
  const recorder = spawn(join(buildDir, 'tests/support/notification_recorder'), [file], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  recorder.stdout.on('data', (d) => {
    out += d;
  });
  await waitFor('the notification service', () => out.includes('ready'));
  return recorder;
}

const notifications = (file) =>
  existsSync(file)
    ? readFileSync(file, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line))
    : [];

async function connectDemo(driver) {
  await driver.connectPractice('demo');
  await waitFor('the balance', async () => (await driver.model()).balanceText !== null);
}

// The first lost contract halts automatic trading: Rise/Fall loses about half the time.
async function tradeUntilHalted(driver) {
  await driver.click('#autoTrade');
  await waitFor('automatic trading', async () => (await driver.model()).trading.autoTrade);
  await waitFor('the halt', async () => (await driver.model()).statusText === haltText, {
    timeoutMs: 90000,
    stepMs: 50,
  });
}

async function haltOnFirstLoss(driver) {
  await driver.click('#useMartingale');
  await driver.run("const e = document.querySelector('#lossCount'); e.focus(); e.select();");
  await driver.type('#lossCount', '1');
  await waitFor('one loss to halt', async () => (await driver.model()).trading.lossCount === '1');
}

test('a halt tells the notification service once, with its text, as the practice build', async () => {
  const home = freshHome();
  const file = join(home, 'notifications.jsonl');
  const recorder = await startRecorder(file);
  const driver = await Driver.start('nalvor-practice', home);
  try {
    await connectDemo(driver);
    await haltOnFirstLoss(driver);
    await tradeUntilHalted(driver);
    await waitFor('the notification', () => notifications(file).length > 0, { timeoutMs: 10000 });
    // Contracts bought before the halt settle after it; the halt is still told only once.
    await sleep(3000);
    assert.deepEqual(notifications(file), [
      {
        app_name: 'Nalvor Software Practice',
        app_icon: 'com.nalvor.software',
        summary: 'Trading halted',
        body: `${haltText}\nDemo account`,
        desktop_entry: 'com.nalvor.software.practice',
      },
    ]);
  } finally {
    await driver.stop();
    recorder.kill();
  }
});

test('without a notification service the program trades on and logs that once', async () => {
  const home = freshHome();
  const driver = await Driver.start('nalvor-practice', home);
  try {
    await connectDemo(driver);
    await haltOnFirstLoss(driver);
    await tradeUntilHalted(driver);
    // The halt's alert has failed. Once the contracts bought before the halt have settled,
    // automatic trading, switched on again, buys and settles on until a loss halts it again.
    await sleep(3000);
    const settled = (await driver.model()).trading.statistics.contracts;
    await tradeUntilHalted(driver);
    assert.ok(
      Number((await driver.model()).trading.statistics.contracts) > Number(settled),
      'contracts were settled after the failed alert',
    );
  } finally {
    await driver.stop();
  }
  // The program's log, complete once it has ended.
  const log = filesUnder(home)
    .filter((file) => file.endsWith('nalvor.log'))
    .map((file) => readFileSync(file, 'utf8'))
    .join('');
  const missing = log.match(/Desktop notifications unavailable[^\n]*/g) ?? [];
  assert.equal(missing.length, 1, log);
  assert.match(missing[0], /org\.freedesktop\.Notifications/);
});
