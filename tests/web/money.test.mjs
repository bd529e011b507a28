// The money management card and the losing run beside it: each drawn from the model as given, each
// control reporting its intent, nothing decided in the page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, moneyModel, openView, tradingModel } from './harness.mjs';

let browser;
before(async () => (browser = await launch()));
after(() => browser.close());

const CARD = '.money-panel';
const view = (moneyOverrides, trading = {}) =>
  tradingModel({ ...trading, money: moneyModel(moneyOverrides) });

// The card's fields and switches in order: [id, type, value or checked].
const controls = (page) =>
  page.$$eval(`${CARD} input, ${CARD} select`, (all) =>
    all.map((el) => [el.id, el.type, el.type === 'checkbox' ? el.checked : el.value]),
  );
const labels = (page) =>
  page.$$eval(`${CARD} label`, (all) => all.map((label) => label.textContent));

const SWITCHES_OFF = [
  ['takeProfitOn', 'checkbox', false],
  ['profitLockOn', 'checkbox', false],
  ['pauseAfterLossesOn', 'checkbox', false],
  ['pauseAfterAmountOn', 'checkbox', false],
  ['tradingDayOn', 'checkbox', false],
];

test('the card sits under the risk settings; with every rule off only the plan and the switches show', async () => {
  const { page } = await openView(browser, view());
  const headings = await page.$$eval('.trading-layout > div:last-child > .risk-panel > h2', (h) =>
    h.map((e) => e.textContent),
  );
  assert.deepEqual(headings, ['Risk Settings', 'Money Management']);
  assert.deepEqual(await controls(page), [['stakePlan', 'select-one', 'flat'], ...SWITCHES_OFF]);
  assert.deepEqual(await labels(page), [
    'Stake Plan',
    'Take Profit',
    'Lock Profit',
    'Pause After Losses in a Row',
    'Pause After $ Lost Within Minutes',
    'Trading Day',
  ]);
  assert.deepEqual(await page.$$eval('#stakePlan option', (all) => all.map((o) => o.textContent)), [
    'Flat',
    'Martingale',
    "D'Alembert",
    "Oscar's Grind",
    'Reverse Martingale',
    '1-3-2-6',
    'Custom Ladder',
    'Martingale After k Losses',
  ]);
  // No model of the card, no card.
  const bare = await openView(browser, tradingModel());
  assert.equal(await bare.page.locator(CARD).count(), 0);
});

test("each plan shows its own fields and no other plan's", async () => {
  const cases = [
    ['flat', []],
    ['martingale', []],
    ['dalembert', [['lossCount', 'number', '5']]],
    [
      'reverseMartingale',
      [
        ['multiplier', 'number', '2'],
        ['reverseMartingaleWins', 'number', '4'],
        ['lossCount', 'number', '5'],
      ],
    ],
    [
      'customLadder',
      [
        ['ladder', 'text', '1, 2, x'],
        ['ladderEnd', 'select-one', 'restart'],
        ['lossCount', 'number', '5'],
      ],
    ],
    [
      'martingaleAfterLosses',
      [
        ['martingaleAfterLosses', 'number', '2'],
        ['multiplier', 'number', '2'],
        ['lossCount', 'number', '5'],
      ],
    ],
  ];
  const { page, push } = await openView(browser, view());
  for (const [plan, fields] of cases) {
    await push(
      view({
        plan,
        reverseMartingaleWins: '4',
        martingaleAfterLosses: '2',
        ladder: '1, 2, x',
        ladderInForce: '1, 2',
        ladderEnd: 'restart',
      }),
    );
    assert.deepEqual(
      await controls(page),
      [['stakePlan', 'select-one', plan], ...fields, ...SWITCHES_OFF],
      plan,
    );
    // The ladder in force is said under the typed one.
    if (plan === 'customLadder') {
      assert.equal(await page.textContent(`${CARD} .money-note`), 'In force: 1, 2');
    }
  }
});

test('a rule switched on shows its fields with the texts of the model', async () => {
  const { page } = await openView(
    browser,
    view({
      takeProfitOn: true,
      takeProfit: '25',
      profitLockOn: true,
      pauseAfterAmountOn: true,
      pauseAfterAmount: '15',
      tradingDayOn: true,
      tradingDayStartsAt: '06:30',
      maxTradesPerDayOn: true,
      tradingHoursOn: true,
      tradeUntil: '22:15',
    }),
  );
  assert.deepEqual(await controls(page), [
    ['stakePlan', 'select-one', 'flat'],
    ['takeProfitOn', 'checkbox', true],
    ['takeProfit', 'number', '25'],
    ['profitLockOn', 'checkbox', true],
    ['lockProfitAfter', 'number', '10'],
    ['giveBackAtMost', 'number', '5'],
    ['pauseAfterLossesOn', 'checkbox', false],
    ['pauseAfterAmountOn', 'checkbox', true],
    ['pauseAfterAmount', 'number', '15'],
    ['pauseWindowMinutes', 'number', '30'],
    ['pauseMinutes', 'number', '5'],
    ['resumeAtBaseStake', 'checkbox', false],
    ['tradingDayOn', 'checkbox', true],
    ['tradingDayStartsAt', 'time', '06:30'],
    ['maxTradesPerDayOn', 'checkbox', true],
    ['maxTradesPerDay', 'number', '50'],
    ['tradingHoursOn', 'checkbox', true],
    ['tradeFrom', 'time', '09:00'],
    ['tradeUntil', 'time', '22:15'],
  ]);
  const shown = await labels(page);
  for (const label of [
    'Take Profit ($)',
    'Lock Profit After ($)',
    'Give Back At Most ($)',
    'Pause For (Minutes)',
    'Resume at the Base Stake',
    'Trading Day Starts At (HH:MM)',
    'Trade Only Between',
  ]) {
    assert.ok(shown.includes(label), label);
  }
});

test('every control reports an intent and changes nothing by itself', async () => {
  const model = view({ plan: 'customLadder', takeProfitOn: true, tradingDayOn: true });
  const { page, intents, push } = await openView(browser, model);
  await page.selectOption('#stakePlan', 'oscarsGrind');
  await page.click('#profitLockOn');
  await page.fill('#takeProfit', '12.5');
  await page.fill('#ladder', '1, 2, 4');
  await page.selectOption('#ladderEnd', 'restart');
  await page.fill('#tradingDayStartsAt', '07:45');
  assert.deepEqual(await intents(), [
    { kind: 'choose', field: 'stakePlan', value: 'oscarsGrind' },
    { kind: 'toggle', field: 'profitLockOn', checked: true },
    { kind: 'edit', field: 'takeProfit', text: '12.5', partial: false },
    { kind: 'edit', field: 'ladder', text: '1, 2, 4', partial: false },
    { kind: 'choose', field: 'ladderEnd', value: 'restart' },
    { kind: 'edit', field: 'tradingDayStartsAt', text: '07:45', partial: false },
  ]);
  // The model, not the page, decides: a core that took none of it draws the card as it was.
  await push(model);
  assert.deepEqual(
    await page.evaluate(() => {
      const el = (id) => document.getElementById(id);
      return [el('profitLockOn').checked, el('stakePlan').value, el('takeProfit').value];
    }),
    [false, 'customLadder', '10'],
  );
});

const RUN = {
  summary: 'Survives 3 losses in a row; the 4th halts (balance) with $7.00 lost.',
  rows: [
    ['1', '$1.00', '$1.00', '—', '$9.00', false, null],
    ['2', '$2.00', '$3.00', '—', '$7.00', false, null],
    ['3', '$4.00', '$7.00', '—', '$3.00', false, null],
    ['4', '$8.00', '$15.00', '—', '$-5.00', true, null],
    [
      '5',
      '$16.00',
      '$31.00',
      '—',
      '$-21.00',
      true,
      'Circuit breaker: max consecutive losses reached.',
    ],
  ].map(([loss, stake, lostSoFar, profitIfWon, balanceAfter, pastBalance, halt]) => ({
    loss,
    stake,
    lostSoFar,
    profitIfWon,
    balanceAfter,
    pastBalance,
    halt,
  })),
};

test('the losing run shows the summary and each step, marking the rows past the balance and the halt', async () => {
  const { page } = await openView(browser, view({ losingRun: RUN }));
  const run = await page.$eval('.losing-run', (card) => ({
    heading: card.querySelector('h2').textContent,
    summary: card.querySelector('.money-summary').textContent,
    columns: [...card.querySelectorAll('th')].map((th) => th.textContent),
    rows: [...card.querySelectorAll('tbody tr')].map((tr) => [
      tr.className,
      [...tr.children].map((td) => td.textContent),
    ]),
    struck: getComputedStyle(card.querySelector('tr.past-balance td')).textDecorationLine,
    haltColour: getComputedStyle(card.querySelector('tr.halt-note td')).color,
  }));
  assert.equal(run.heading, 'Losing Run');
  assert.equal(run.summary, RUN.summary);
  assert.deepEqual(run.columns, ['Loss', 'Stake', 'Lost', 'If it wins', 'Balance left']);
  assert.deepEqual(run.rows, [
    ['', ['1', '$1.00', '$1.00', '—', '$9.00']],
    ['', ['2', '$2.00', '$3.00', '—', '$7.00']],
    ['', ['3', '$4.00', '$7.00', '—', '$3.00']],
    ['past-balance', ['4', '$8.00', '$15.00', '—', '$-5.00']],
    ['past-balance halts', ['5', '$16.00', '$31.00', '—', '$-21.00']],
    ['halt-note', ['Halts here: Circuit breaker: max consecutive losses reached.']],
  ]);
  assert.equal(run.struck, 'line-through');
  assert.equal(run.haltColour, 'rgb(255, 77, 106)');
  // The run sits beside the settings, in the right-hand column, and fits it.
  const fits = await page.$eval(
    '.losing-run',
    (card) =>
      card.parentElement === document.querySelector('.trading-layout').children[1] &&
      card.scrollWidth <= card.clientWidth,
  );
  assert.ok(fits);
});

test('the statistics card says which period it counts', async () => {
  const statistics = {
    contracts: '0',
    won: '0',
    lost: '0',
    winRate: '—',
    totalStake: '$0.00',
    totalPayout: '$0.00',
    profitLoss: '$0.00',
    profitPositive: null,
    currentLosingStreak: '0',
    longestLosingStreak: '0',
    largestStake: '$0.00',
    sessionTime: '0:00:01',
    journalAvailable: true,
  };
  const { page, push } = await openView(
    browser,
    tradingModel({ statistics, statisticsPeriod: 'Since 14:03:27' }),
  );
  assert.equal(await page.textContent('.stats-period'), 'Since 14:03:27');
  await push(tradingModel({ statistics, statisticsPeriod: 'Today since 06:30' }));
  assert.equal(await page.textContent('.stats-period'), 'Today since 06:30');
  await push(tradingModel({ statistics, statisticsPeriod: null }));
  assert.equal(await page.locator('.stats-period').count(), 0);
});
