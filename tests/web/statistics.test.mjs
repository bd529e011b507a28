// The session statistics card: the core's texts under their labels, the profit colour, and the two
// buttons with and without the journal.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openView, tradingModel } from './harness.mjs';

let browser;
before(async () => (browser = await launch()));
after(() => browser.close());

const ACCENT = 'rgb(0, 229, 199)';
const DANGER = 'rgb(255, 77, 106)';
const TEXT = 'rgb(232, 236, 244)';

function statistics(overrides = {}) {
  return {
    contracts: '12',
    won: '7',
    lost: '5',
    winRate: '58.3%',
    totalStake: '$12.00',
    totalPayout: '$13.65',
    profitLoss: '+$1.65',
    profitPositive: true,
    currentLosingStreak: '1',
    longestLosingStreak: '3',
    largestStake: '$4.00',
    sessionTime: '0:12:34',
    contractsPerHour: '57.3',
    largestWin: '$3.80',
    largestLoss: '$-2.50',
    largestDrawdown: '$-4.50',
    deepestLadderStep: '3',
    journalAvailable: true,
    ...overrides,
  };
}

const CARD = '.trade-form:has(> h3:text-is("Session Statistics"))';

function readCard(page) {
  return page.$eval(CARD, (card) => ({
    stats: [...card.querySelectorAll('dt')].map((dt) => {
      const value = dt.nextElementSibling;
      return [dt.textContent, value.dataset.stat, value.textContent];
    }),
    profitColour: getComputedStyle(card.querySelector('[data-stat=profitLoss]')).color,
    buttons: [...card.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]),
    note: [...card.querySelectorAll('p')].map((p) => p.textContent),
  }));
}

test('the card sits below the recent trades and shows each text under its label', async () => {
  const { page } = await openView(browser, tradingModel({ statistics: statistics() }));
  const headings = await page.$$eval('.trading-layout > div:first-child > .trade-form > h3', (h) =>
    h.map((e) => e.textContent),
  );
  assert.deepEqual(headings.slice(1), ['Recent Trades', 'Session Statistics']);
  assert.deepEqual((await readCard(page)).stats, [
    ['Contracts', 'contracts', '12'],
    ['Won', 'won', '7'],
    ['Lost', 'lost', '5'],
    ['Win rate', 'winRate', '58.3%'],
    ['Total stake', 'totalStake', '$12.00'],
    ['Total payout', 'totalPayout', '$13.65'],
    ['Profit/Loss', 'profitLoss', '+$1.65'],
    ['Losing streak', 'currentLosingStreak', '1'],
    ['Longest losing streak', 'longestLosingStreak', '3'],
    ['Largest stake', 'largestStake', '$4.00'],
    ['Session time', 'sessionTime', '0:12:34'],
    ['Contracts per hour', 'contractsPerHour', '57.3'],
    ['Largest win', 'largestWin', '$3.80'],
    ['Largest loss', 'largestLoss', '$-2.50'],
    ['Largest drawdown', 'largestDrawdown', '$-4.50'],
    ['Deepest ladder step', 'deepestLadderStep', '3'],
  ]);
});

test('profit colour and the buttons follow the model; a model without statistics draws no card', async () => {
  const enabled = [
    ['Reset', false],
    ['Export CSV', false],
  ];
  const disabled = [
    ['Reset', true],
    ['Export CSV', true],
  ];
  const cases = [
    [{ profitPositive: true }, ACCENT, enabled, []],
    [{ profitLoss: '-$0.40', profitPositive: false }, DANGER, enabled, []],
    [{ profitLoss: '$0.00', profitPositive: null }, TEXT, enabled, []],
    [{ journalAvailable: false }, ACCENT, disabled, ['Journal unavailable']],
    [{ profitPositive: false, journalAvailable: true }, DANGER, enabled, []],
  ];
  const { page, push, errors } = await openView(browser, tradingModel());
  assert.equal(await page.locator(CARD).count(), 0);
  for (const [overrides, profitColour, buttons, note] of cases) {
    await push(tradingModel({ statistics: statistics(overrides) }));
    const card = await readCard(page);
    const label = JSON.stringify(overrides);
    assert.equal(card.profitColour, profitColour, label);
    assert.deepEqual(card.buttons, buttons, label);
    assert.deepEqual(card.note, note, label);
  }
  await push(tradingModel());
  assert.equal(await page.locator(CARD).count(), 0);
  assert.deepEqual(errors, []);
});

test('Reset and Export CSV post their press intents, and nothing while the journal is away', async () => {
  const { page, push, intents, clearIntents } = await openView(
    browser,
    tradingModel({ statistics: statistics() }),
  );
  await page.click(`${CARD} button:text-is("Reset")`);
  await page.click(`${CARD} button:text-is("Export CSV")`);
  assert.deepEqual(await intents(), [
    { kind: 'press', button: 'resetSession' },
    { kind: 'press', button: 'exportCsv' },
  ]);
  await clearIntents();
  await push(tradingModel({ statistics: statistics({ journalAvailable: false }) }));
  await page.click(`${CARD} button:text-is("Reset")`, { force: true });
  await page.click(`${CARD} button:text-is("Export CSV")`, { force: true });
  assert.deepEqual(await intents(), []);
});

test('the card has the look of the other cards', async () => {
  const { page } = await openView(browser, tradingModel({ statistics: statistics() }));
  const look = await page.$eval(CARD, (card) => {
    const other = card.previousElementSibling;
    const keys = ['backgroundColor', 'borderTopColor', 'borderRadius', 'padding', 'width'];
    const read = (el) => keys.map((k) => getComputedStyle(el)[k]);
    return [read(card), read(other)];
  });
  assert.deepEqual(look[0], look[1]);
});

// The run of the scripted session the core's tests play: a fall of $3.50 that recovers, then a
// deeper one of $4.50 from the 4th contract's peak to the 7th.
const T0 = 1_797_267_600;
const PROFITS = [0.95, -1.05, -2.55, 1.25, 0.25, -0.75, -3.25];
function equity(
  count = PROFITS.length,
  drawdown = { from: 1000 * (T0 + 24), to: 1000 * (T0 + 42), text: '$-4.50' },
) {
  return {
    points: PROFITS.slice(0, count).map((value, i) => [1000 * (T0 + 6 * (i + 1)), value]),
    drawdown,
  };
}

const CURVE = `${CARD} .equity-curve`;

// The colours on the curve's canvases, each with the number of pixels it covers.
function curveColours(page) {
  return page.$$eval(`${CURVE} canvas`, (canvases) => {
    const count = {};
    for (const c of canvases) {
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3] !== 255) continue;
        const key = `rgb(${data[i]}, ${data[i + 1]}, ${data[i + 2]})`;
        count[key] = (count[key] ?? 0) + 1;
      }
    }
    return count;
  });
}

const nextFrame = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('the equity curve sits in the card above the figures, in the theme colours, the fall marked in the loss colour', async () => {
  const { page, push, errors } = await openView(browser, tradingModel());
  await page.evaluate(() => {
    window.__drawn = [];
    const fillText = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      window.__drawn.push(text);
      return fillText.call(this, text, ...rest);
    };
  });
  await push(
    tradingModel({
      statistics: statistics(),
      equity: equity(),
      statisticsPeriod: 'Since 17:00:00',
    }),
  );
  await nextFrame(page);
  const order = await page.$eval(CARD, (card) =>
    [...card.children].map((e) => e.className || e.tagName),
  );
  assert.deepEqual(order.slice(0, 4), ['H3', 'stats-period', 'equity-curve', 'stats-grid']);
  assert.equal(await page.getAttribute(CURVE, 'data-points'), '7');
  const colours = await curveColours(page);
  const SURFACE = 'rgb(19, 26, 42)';
  const BORDER = 'rgb(31, 42, 64)';
  const byUse = Object.entries(colours).sort((a, b) => b[1] - a[1]);
  assert.deepEqual(
    byUse.slice(0, 2).map(([c]) => c),
    [SURFACE, BORDER],
  );
  assert.ok(colours[ACCENT] > 50, `curve line: ${colours[ACCENT]} px`);
  assert.ok(colours[DANGER] > 50, `drawdown: ${colours[DANGER]} px`);
  assert.ok(
    await page.evaluate(() => window.__drawn.includes('$-4.50')),
    'the depth written at the trough',
  );

  // Without a fall, nothing in the loss colour; a new point is drawn at once.
  await push(tradingModel({ statistics: statistics(), equity: equity(2, null) }));
  await nextFrame(page);
  assert.equal(await page.getAttribute(CURVE, 'data-points'), '2');
  assert.equal((await curveColours(page))[DANGER] ?? 0, 0);
  assert.ok((await curveColours(page))[ACCENT] > 50);
  assert.deepEqual(errors, []);
});

test('in the 1024x768 window the curve spans the card and nothing overflows sideways', async () => {
  const { page, errors } = await openView(
    browser,
    tradingModel({ statistics: statistics(), equity: equity(7, null) }),
  );
  await page.setViewportSize({ width: 1024, height: 768 });
  await page.waitForFunction(() => {
    const box = document.querySelector('.equity-curve');
    return box.firstElementChild.getBoundingClientRect().width === box.clientWidth;
  });
  const sizes = await page.$eval(CURVE, (box) => ({
    card:
      box.parentElement.clientWidth -
      2 * parseFloat(getComputedStyle(box.parentElement).paddingLeft),
    curve: box.getBoundingClientRect().width,
    height: box.firstElementChild.getBoundingClientRect().height,
    page: document.documentElement.scrollWidth,
  }));
  assert.equal(Math.round(sizes.curve), Math.round(sizes.card));
  assert.equal(sizes.height, 160);
  assert.ok(sizes.page <= 1024, `page width ${sizes.page}`);
  // The curve's points run from the plot's left edge to its right edge.
  const extent = await page.$$eval(`${CURVE} canvas`, (canvases) => {
    const plot = canvases.reduce((a, b) => (b.width * b.height > a.width * a.height ? b : a));
    const { data, width } = plot.getContext('2d').getImageData(0, 0, plot.width, plot.height);
    const columns = [];
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] === 0 && data[i + 1] === 229 && data[i + 2] === 199)
        columns.push((i / 4) % width);
    }
    return { first: Math.min(...columns), last: Math.max(...columns), width };
  });
  assert.ok(extent.first <= 2 && extent.last >= extent.width - 3, JSON.stringify(extent));
  assert.deepEqual(errors, []);
});

// A run that rises, falls from its 2nd contract to its 3rd and rises again, drawn as it settles.
test('the curve follows each new point, one at a time, its last value on the price axis', async () => {
  const profits = [0.95, 1.9, 0.9, 1.85, 2.8, 1.8];
  const { page, push, errors } = await openView(browser, tradingModel());
  await page.evaluate(() => {
    const fillText = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      window.__drawn?.push(text);
      return fillText.call(this, text, ...rest);
    };
  });
  for (let count = 1; count <= profits.length; count++) {
    const points = profits.slice(0, count).map((value, i) => [1000 * (T0 + 6 * (i + 1)), value]);
    const drawdown =
      count >= 3 ? { from: 1000 * (T0 + 12), to: 1000 * (T0 + 18), text: '$-1.00' } : null;
    await page.evaluate(() => (window.__drawn = []));
    await push(tradingModel({ statistics: statistics(), equity: { points, drawdown } }));
    await nextFrame(page);
    assert.equal(await page.getAttribute(CURVE, 'data-points'), String(count));
    const last = profits[count - 1].toFixed(2);
    assert.ok(
      await page.evaluate((text) => window.__drawn.includes(text), last),
      `${count} points: ${last} on the axis`,
    );
  }
  assert.deepEqual(errors, []);
});
