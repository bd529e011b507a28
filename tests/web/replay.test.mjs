// The "Replay" view: reached by its tab, the period and symbol choice, a run with its progress and
// cancel, the replay's results and export, the odds with their histogram, the retention field, the
// plain words on what a replay cannot know, and the odds line of the real account's question.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openView, tradingModel } from './harness.mjs';

let browser;
before(async () => (browser = await launch({ viewport: { width: 1024, height: 768 } })));
after(() => browser.close());

const EXPECTED_LOSS =
  'Expected loss per contract: 2.5 % of the stake ($0.03 at $1.00), from the payout';

function replayModel(overrides = {}) {
  return {
    symbol: 'R_100',
    periods: [
      { value: 'day:1798761600', label: '2027-01-01 · 1200 ticks · 1 gap' },
      { value: 'broker', label: 'Fetch from broker (the last 5000 ticks)' },
    ],
    period: 'day:1798761600',
    running: 'none',
    progress: 0,
    progressText: '0 %',
    note: '',
    result: null,
    odds: { sessions: '10000', minutes: '60', seed: '1', result: null },
    tickRetentionDays: 30,
    ...overrides,
  };
}

const RESULT = {
  title: 'R_100 · 2027-01-01',
  ticks: '1200 ticks replayed',
  cancelled: false,
  statistics: {
    contracts: '2',
    won: '1',
    lost: '1',
    winRate: '50.0%',
    totalStake: '$2.00',
    totalPayout: '$1.95',
    profitLoss: '$-0.05',
    profitPositive: false,
    currentLosingStreak: '1',
    longestLosingStreak: '1',
    largestStake: '$1.00',
    sessionTime: '0:40:00',
    contractsPerHour: '3.0',
    largestWin: '$0.95',
    largestLoss: '$-1.00',
    largestDrawdown: '$-1.00',
    deepestLadderStep: '1',
  },
  equity: {
    points: [
      [1798761610000, 0.95],
      [1798761630000, -0.05],
    ],
    drawdown: { from: 1798761610000, to: 1798761630000, text: '$-1.00' },
  },
  events: [
    { kind: 'Pause', time: '2027-01-01 00:00:30', text: 'Paused after 1 loss' },
    { kind: 'Halt', time: '2027-01-01 00:10:00', text: 'Trading halted: daily loss limit' },
  ],
  worstLosingRun: '$-1.00',
  expectedLoss: EXPECTED_LOSS,
};

const ODDS = {
  title: '10000 sessions of up to 60 min',
  cancelled: false,
  halts: [{ text: 'Daily loss limit reached', share: '12.3 %' }],
  takeProfit: '5.0 %',
  median: '$-0.40',
  p5: '$-12.00',
  p95: '+$6.50',
  histogram: [
    [-12, -8, 40],
    [-8, 0, 300],
    [0, 7, 160],
  ],
  expectedLoss: EXPECTED_LOSS,
};

const model = (replay = {}, overrides = {}) =>
  tradingModel({}, { replay: replayModel(replay), ...overrides });

async function openReplay(page) {
  await page.click('#view-replay');
  await page.locator('.replay-layout').waitFor();
}

test('the Replay tab shows the view, asks the core to read the days once, and leads back', async () => {
  const { page, intents, errors } = await openView(browser, model());
  assert.equal(await page.locator('.replay-layout').count(), 0, 'trading shows first');
  await openReplay(page);
  await page.click('#view-replay');
  assert.deepEqual(await intents(), [{ kind: 'press', button: 'openReplay' }]);
  assert.equal(await page.locator('.trading-layout:not(.replay-layout)').count(), 0);
  // The plain words come first.
  const honesty = await page.locator('.replay-honesty').textContent();
  assert.match(honesty, /random by construction: past ticks do not predict future ones/);
  assert.match(honesty, /expected loss implied by its payout/);
  // It fits the smallest window the terminal is made for.
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 1024));
  await page.keyboard.press('ArrowLeft');
  await page.locator('.buy-btn:text-is("Buy Contract")').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'view-trading');
  assert.deepEqual(errors, []);
});

test('no tab before the core offers the view, nor on the connection panel', async () => {
  const { page, push } = await openView(browser, tradingModel());
  assert.equal(await page.locator('.view-tabs').count(), 0);
  await push(model());
  assert.equal(await page.locator('.view-tabs').count(), 1);
  await openReplay(page);
  await push({ ...model(), layout: 'connect' });
  assert.equal(await page.locator('.view-tabs, .replay-layout').count(), 0);
});

test('the choices, the fields and the buttons send their intents', async () => {
  const { page, intents, clearIntents } = await openView(browser, model());
  await openReplay(page);
  await clearIntents();
  assert.deepEqual(
    await page.$$eval('#replayPeriod option', (all) => all.map((o) => [o.value, o.textContent])),
    [
      ['day:1798761600', '2027-01-01 · 1200 ticks · 1 gap'],
      ['broker', 'Fetch from broker (the last 5000 ticks)'],
    ],
  );
  await page.selectOption('#replayPeriod', 'broker');
  await page.selectOption('#replaySymbol', 'R_50');
  await page.fill('#oddsSessions', '500');
  await page.fill('#tickRetentionDays', '7');
  await page.click('button:text-is("Run Replay")');
  await page.click('button:text-is("Run Simulation")');
  assert.deepEqual(await intents(), [
    { kind: 'choose', field: 'replayPeriod', value: 'broker' },
    { kind: 'choose', field: 'replaySymbol', value: 'R_50' },
    { kind: 'edit', field: 'oddsSessions', text: '500', partial: false },
    { kind: 'edit', field: 'tickRetentionDays', text: '7', partial: false },
    { kind: 'press', button: 'runReplay' },
    { kind: 'press', button: 'runOdds' },
  ]);
});

test('a run shows its progress beside the card that started it, and can be cancelled', async () => {
  const { page, push, intents, clearIntents } = await openView(browser, model());
  await openReplay(page);
  for (const [running, card] of [
    ['replay', 'Replay'],
    ['fetching', 'Replay'],
    ['odds', 'Risk of ruin'],
  ]) {
    await push(model({ running, progress: 42, progressText: '42 %' }));
    const bars = page.locator('.replay-progress');
    assert.equal(await bars.count(), 1, running);
    assert.equal(
      await bars.evaluate((bar) => bar.closest('.trade-form').querySelector('h2').textContent),
      card,
    );
    assert.equal(await page.locator('.replay-progress progress').evaluate((p) => p.value), 42);
    assert.equal(await bars.locator('span').textContent(), '42 %');
    assert.deepEqual(
      await page.$$eval('button:is(:text-is("Run Replay"), :text-is("Run Simulation"))', (b) =>
        b.map((e) => e.disabled),
      ),
      [true, true],
      'one run at a time',
    );
  }
  await clearIntents();
  await page.click('.replay-progress button:text-is("Cancel")');
  assert.deepEqual(await intents(), [{ kind: 'press', button: 'cancelRun' }]);
  await push(model({ note: 'Simulation cancelled after 400 sessions.' }));
  assert.equal(await page.locator('.replay-progress').count(), 0);
  assert.equal(
    await page.locator('.replay-note').textContent(),
    'Simulation cancelled after 400 sessions.',
  );
});

test("a replay's results: the figures, the curve, each halt and pause, and its export", async () => {
  const { page, intents, clearIntents } = await openView(browser, model({ result: RESULT }));
  await openReplay(page);
  const card = page.locator('.replay-result');
  assert.equal(
    await card.locator('.stats-period').textContent(),
    'R_100 · 2027-01-01 · 1200 ticks replayed',
  );
  assert.equal(await card.locator('.replay-expected-loss').textContent(), EXPECTED_LOSS);
  const figures = await card
    .locator('dt')
    .evaluateAll((all) => all.map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));
  assert.equal(figures.length, 16);
  assert.deepEqual(figures[6], ['Profit/Loss', '$-0.05']);
  assert.deepEqual(figures[10], ['Period replayed', '0:40:00']);
  assert.equal(
    await card.locator('[data-stat=profitLoss]').evaluate((e) => getComputedStyle(e).color),
    'rgb(255, 77, 106)',
  );
  assert.equal(await card.locator('.equity-curve').getAttribute('data-points'), '2');
  assert.deepEqual(
    await card
      .locator('.replay-events li')
      .evaluateAll((all) => all.map((li) => [...li.children].map((c) => c.textContent))),
    RESULT.events.map((e) => [e.kind, e.time, e.text]),
  );
  assert.equal(await card.locator('.replay-worst').textContent(), 'Worst losing run: $-1.00');
  await clearIntents();
  await card.locator('button:text-is("Export Replay CSV")').click();
  assert.deepEqual(await intents(), [{ kind: 'press', button: 'exportReplayCsv' }]);
  // The real statistics card is not on this view: a replay's figures never stand for it.
  assert.equal(await page.locator('.session-stats').count(), 0);
});

test('the odds: each halt, the take-profit, the percentiles and a histogram of the sessions', async () => {
  const odds = { sessions: '10000', minutes: '60', seed: '1', result: ODDS };
  const { page } = await openView(browser, model({ odds }));
  await openReplay(page);
  const card = page.locator('.odds-result');
  assert.equal(await card.locator('.replay-expected-loss').textContent(), EXPECTED_LOSS);
  assert.deepEqual(
    await card
      .locator('dt')
      .evaluateAll((all) => all.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])),
    [
      ['Daily loss limit reached', '12.3 %'],
      ['Take-profit reached', '5.0 %'],
      ['Median profit/loss', '$-0.40'],
      ['5th percentile', '$-12.00'],
      ['95th percentile', '+$6.50'],
    ],
  );
  // The tallest bin reaches the top; the losses are drawn in the danger colour, gains in the accent.
  const pixels = await card.locator('canvas').evaluate((canvas) => {
    const context = canvas.getContext('2d');
    const at = (x, y) => [...context.getImageData(x, y, 1, 1).data];
    const third = canvas.width / 3;
    return {
      bins: canvas.dataset.bins,
      tallest: at(third * 1.5, 8),
      loss: at(third * 0.5, canvas.height - 2),
      gain: at(third * 2.5, canvas.height - 2),
      overShortest: at(third * 0.5, 8),
    };
  });
  assert.equal(pixels.bins, '40,300,160');
  assert.deepEqual(pixels.tallest, [255, 77, 106, 255]);
  assert.deepEqual(pixels.loss, [255, 77, 106, 255]);
  assert.deepEqual(pixels.gain, [0, 229, 199, 255]);
  assert.equal(pixels.overShortest[3], 0, 'nothing drawn above a short bar');
});

test("the real account's question gives its line of odds", async () => {
  const question = {
    summary: 'Survives 4 losses in a row.',
    plan: 'Flat',
    maxStake: '$50.00',
    lossCount: 'not counted',
    dailyLossLimit: '$100.00',
    odds: 'Estimating the odds…',
  };
  const { page, push } = await openView(browser, model({}, { realAccountQuestion: question }));
  const line = page.locator('[role=alertdialog] .question-odds');
  assert.equal(await line.textContent(), 'Estimating the odds…');
  const ready = 'Risk of ruin (1 h, a quick 2000 sessions): 12.3 % halt · median $-0.40';
  await push(model({}, { realAccountQuestion: { ...question, odds: ready } }));
  assert.equal(await line.textContent(), ready);
});
