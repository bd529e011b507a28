// Whole-program test of the "Alerts" card in the practice build, driven through WebDriver as a user
// would: the card opens in WebKit, its switches reach the core, and the choices come back at the
// next start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Driver, freshHome, waitFor } from './lib.mjs';

const eventOf = (model, key) => model.alerts.events.find((event) => event.key === key);

test("the alerts card's choices are taken by the core and come back at the next start", async () => {
  const home = freshHome();
  let driver = await Driver.start('nalvor-practice', home);
  try {
    await driver.connectPractice();
    const first = await driver.model();
    assert.equal(first.alerts.notifications, true);
    assert.equal(first.alerts.sound, false);

    // Closed, the card shows no check box (WebKit keeps their boxes laid out inside the closed
    // card, hidden from sight); opened, they can be clicked.
    const shownBoxes = () =>
      driver.run(
        "return [...document.querySelectorAll('.alerts-panel input')].filter((e) => e.checkVisibility()).length",
      );
    assert.equal(await shownBoxes(), 0);
    await driver.click('.alerts-panel summary');
    await waitFor('the open card', async () => (await shownBoxes()) === 20);
    await driver.click('#alertSound');
    await driver.click('#notifyPaused');
    await waitFor('the choices in force', async () => {
      const model = await driver.model();
      return model.alerts.sound && !eventOf(model, 'paused').notify;
    });
  } finally {
    await driver.stop();
  }

  driver = await Driver.start('nalvor-practice', home);
  try {
    const model = await driver.model();
    assert.equal(model.alerts.notifications, true);
    assert.equal(model.alerts.sound, true);
    assert.equal(eventOf(model, 'paused').notify, false);
    assert.equal(eventOf(model, 'paused').sound, true);
    assert.equal(eventOf(model, 'halted').notify, true);
  } finally {
    await driver.stop();
  }
});
