// What the view draws from a view model, and which intents the user's actions post.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { connectModel, launch, openView, tradingModel } from './harness.mjs';

let browser;
before(async () => (browser = await launch()));
after(() => browser.close());

// Every label with the kind, value, enabled state and id of the control it names.
function readControls(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('label')].map((label) => {
      const c = label.control;
      const value = c.type === 'checkbox' ? c.checked : c.value;
      return [label.textContent, c.type, value, c.disabled ? 'disabled' : 'enabled'];
    }),
  );
}

function readOptions(page, id) {
  return page.$$eval(`#${id} option`, (options) => options.map((o) => [o.value, o.textContent]));
}

const SYMBOL_OPTIONS = [
  ['R_10', 'Volatility 10'],
  ['R_25', 'Volatility 25'],
  ['R_50', 'Volatility 50'],
  ['R_75', 'Volatility 75'],
  ['R_100', 'Volatility 100'],
];
const CONTRACT_OPTIONS = [
  ['CALL', 'Rise'],
  ['PUT', 'Fall'],
  ['DIGITMATCH', 'Digit Match'],
  ['DIGITDIFF', 'Digit Differ'],
];

describe('the connection panel', () => {
  test('shows the stored fields, the account list and the button, and no form', async () => {
    const { page } = await openView(
      browser,
      connectModel({
        statusText: 'Failed: AUTH_FAILED',
        connect: { appId: '1234', tokenRevision: 1, token: 'tok-test', accountType: 'real' },
      }),
    );
    assert.deepEqual(await readControls(page), [
      ['Deriv App ID', 'text', '1234', 'enabled'],
      ['Deriv PAT (Will be saved)', 'password', 'tok-test', 'enabled'],
      ['Account Type', 'select-one', 'real', 'enabled'],
    ]);
    assert.deepEqual(
      await page.$$eval('.connect-panel input', (f) => f.map((i) => i.placeholder)),
      ['App ID', 'PAT'],
    );
    assert.deepEqual(await readOptions(page, 'accountType'), [
      ['demo', 'Demo (Virtual)'],
      ['real', 'Real (Live)'],
    ]);
    assert.equal(await page.textContent('.connect-panel button'), 'Connect to Deriv');
    assert.equal(await page.locator('form, .trading-layout').count(), 0);
    assert.equal(await page.textContent('.brand'), 'NALVOR SOFTWARE V6.3.0');
    assert.equal(await page.textContent('.connection-status'), 'Failed: AUTH_FAILED');
  });

  test('header: the balance only once there is one, the practice badge only in practice', async () => {
    const cases = [
      [connectModel(), []],
      [connectModel({ practice: true }), ['PRACTICE']],
      [tradingModel({}, { balanceText: '$0.00 USD' }), ['$0.00 USD', 'Connected']],
      [tradingModel({}, { balanceText: null, practice: true }), ['PRACTICE', 'Connected']],
    ];
    const { page, push } = await openView(browser, connectModel());
    for (const [model, expected] of cases) {
      await push(model);
      const texts = await page.$$eval('.terminal-header :is(span, div):not(:has(*))', (all) =>
        all.filter((e) => !e.matches('.brand') && e.textContent !== '').map((e) => e.textContent),
      );
      assert.deepEqual(texts, expected, JSON.stringify(model.practice) + model.balanceText);
      if (model.practice) assert.ok(await page.isVisible('text=PRACTICE'));
    }
  });

  test('typing, choosing and pressing post intents; Enter posts no connect', async () => {
    const { page, intents } = await openView(browser, connectModel());
    await page.type('#appId', '12');
    await page.type('#token', 'ab');
    await page.press('#token', 'Enter');
    await page.press('#appId', 'Enter');
    await page.selectOption('#accountType', 'real');
    await page.click('text=Connect to Deriv');
    await page.focus('.connect-panel button');
    await page.keyboard.press('Space');
    assert.deepEqual(await intents(), [
      { kind: 'edit', field: 'appId', text: '1', partial: false },
      { kind: 'edit', field: 'appId', text: '12', partial: false },
      { kind: 'edit', field: 'token', text: 'a', partial: false },
      { kind: 'edit', field: 'token', text: 'ab', partial: false },
      { kind: 'choose', field: 'accountType', value: 'real' },
      { kind: 'press', button: 'connect' },
      { kind: 'press', button: 'connect' },
    ]);
  });
});

describe('the trading layout', () => {
  const risk = (multiplierShown) => [
    ['Use Martingale', 'checkbox', multiplierShown, 'enabled'],
    ...(multiplierShown
      ? [
          ['Martingale Multiplier', 'number', '2', 'enabled'],
          ['Max Consecutive Losses', 'number', '5', 'enabled'],
        ]
      : []),
    ['Max Stake ($)', 'number', '50', 'enabled'],
    ['Daily Loss Limit ($)', 'number', '100', 'enabled'],
  ];
  const cases = [
    {
      name: 'defaults',
      trading: {},
      controls: [
        ['AUTO-TRADE', 'checkbox', false, 'enabled'],
        ['Symbol', 'select-one', 'R_100', 'enabled'],
        ['Contract Type', 'select-one', 'CALL', 'enabled'],
        ['Stake (USD)', 'number', '1', 'enabled'],
        ...risk(false),
      ],
      buy: ['Buy Contract', false],
    },
    {
      name: 'auto-trade on locks contract type, digit, stake and the button',
      trading: {
        autoTrade: true,
        lockedWhileAuto: true,
        contractType: 'DIGITDIFF',
        digitVisible: true,
        digit: 0,
        buyCaption: 'Bot Analyzing...',
        buyDisabled: true,
        useMartingale: true,
      },
      controls: [
        ['AUTO-TRADE', 'checkbox', true, 'enabled'],
        ['Symbol', 'select-one', 'R_100', 'enabled'],
        ['Contract Type', 'select-one', 'DIGITDIFF', 'disabled'],
        ['Prediction Digit (0-9)', 'select-one', '0', 'disabled'],
        ['Stake (USD)', 'number', '1', 'disabled'],
        ...risk(true),
      ],
      buy: ['Bot Analyzing...', true],
    },
    {
      name: 'a manual trade in flight disables only the button',
      trading: { buyDisabled: true, symbol: 'R_25', stake: '2.5' },
      controls: [
        ['AUTO-TRADE', 'checkbox', false, 'enabled'],
        ['Symbol', 'select-one', 'R_25', 'enabled'],
        ['Contract Type', 'select-one', 'CALL', 'enabled'],
        ['Stake (USD)', 'number', '2.5', 'enabled'],
        ...risk(false),
      ],
      buy: ['Buy Contract', true],
    },
    {
      name: 'the digit list for a digit type',
      trading: { contractType: 'DIGITMATCH', digitVisible: true, digit: 3 },
      controls: [
        ['AUTO-TRADE', 'checkbox', false, 'enabled'],
        ['Symbol', 'select-one', 'R_100', 'enabled'],
        ['Contract Type', 'select-one', 'DIGITMATCH', 'enabled'],
        ['Prediction Digit (0-9)', 'select-one', '3', 'enabled'],
        ['Stake (USD)', 'number', '1', 'enabled'],
        ...risk(false),
      ],
      buy: ['Buy Contract', false],
    },
  ];

  test('controls, values, visibility, enabling and captions follow the model', async () => {
    const { page, push } = await openView(browser, connectModel());
    for (const c of cases) {
      await push(tradingModel(c.trading));
      assert.deepEqual(await readControls(page), c.controls, c.name);
      const buy = page.locator('.buy-btn');
      assert.deepEqual([await buy.textContent(), await buy.isDisabled()], c.buy, c.name);
      assert.equal(await page.locator('.connect-panel').count(), 0);
    }
    assert.deepEqual(await readOptions(page, 'symbol'), SYMBOL_OPTIONS);
    assert.deepEqual(await readOptions(page, 'contractType'), CONTRACT_OPTIONS);
    assert.deepEqual(
      await readOptions(page, 'digit'),
      Array.from({ length: 10 }, (_, d) => [String(d), String(d)]),
    );
    assert.equal(await page.locator('#multiplier').count(), 0);
    await push(tradingModel({ useMartingale: true }));
    assert.equal(await page.getAttribute('#multiplier', 'step'), '0.1');
    assert.deepEqual(
      await page.$$eval('.risk-panel input[type=number]', (f) =>
        f.filter((i) => i.step).map((i) => i.id),
      ),
      ['multiplier'],
    );
  });

  test('headings and the chart title follow the model', async () => {
    const { page } = await openView(
      browser,
      tradingModel({ symbol: 'R_10', chartTitle: 'R_10 Live Tick Chart' }),
    );
    assert.deepEqual(
      await page.$$eval('h2, h3', (h) => h.map((e) => e.tagName + ' ' + e.textContent)),
      ['H3 R_10 Live Tick Chart', 'H3 Recent Trades', 'H2 Manual Trade', 'H2 Risk Settings'],
    );
  });

  test('recent trades: the empty text, then one row per record coloured by its status', async () => {
    const { page, push } = await openView(browser, tradingModel());
    const empty = page.locator('text=No trades yet.');
    assert.equal(
      await empty.evaluate((p) => p.tagName + ' ' + getComputedStyle(p).color),
      'P rgb(122, 134, 153)',
    );
    await push(
      tradingModel({
        trades: [
          { type: 'DIFFER [0]', stake: '$1', profit: '+0.95', won: true, time: '14:03:27' },
          { type: 'FALL', stake: '$9.261000000000001', profit: '-1', won: false, time: '14:03:17' },
          { type: 'MATCH [3]', stake: '$2.5', profit: '0', won: false, time: '14:02:59' },
        ],
      }),
    );
    assert.equal(await empty.count(), 0);
    const rows = await page.$$eval(
      '.trade-form:has(h3:text-is("Recent Trades")) [style*="border-bottom"]',
      (rows) =>
        rows.map((row) =>
          [...row.children].map((part) => {
            const s = getComputedStyle(part);
            return [part.textContent, s.color, s.fontWeight];
          }),
        ),
    );
    const WON = 'rgb(0, 229, 199)';
    const LOST = 'rgb(255, 77, 106)';
    const TEXT = 'rgb(232, 236, 244)';
    const MUTED = 'rgb(122, 134, 153)';
    assert.deepEqual(rows, [
      [
        ['DIFFER [0]', WON, '700'],
        ['$1', TEXT, '400'],
        ['+0.95', WON, '700'],
        ['14:03:27', MUTED, '400'],
      ],
      [
        ['FALL', LOST, '700'],
        ['$9.261000000000001', TEXT, '400'],
        ['-1', LOST, '700'],
        ['14:03:17', MUTED, '400'],
      ],
      [
        ['MATCH [3]', LOST, '700'],
        ['$2.5', TEXT, '400'],
        ['0', LOST, '700'],
        ['14:02:59', MUTED, '400'],
      ],
    ]);
  });

  test('choosing, ticking, typing and pressing post intents, by mouse and by keyboard', async () => {
    const { page, intents } = await openView(
      browser,
      tradingModel({ contractType: 'DIGITMATCH', digitVisible: true, useMartingale: true }),
    );
    await page.selectOption('#symbol', 'R_10');
    await page.selectOption('#contractType', 'DIGITDIFF');
    await page.focus('#digit');
    await page.keyboard.press('ArrowDown');
    await page.click('text=AUTO-TRADE');
    await page.focus('#useMartingale');
    await page.keyboard.press('Space');
    await page.fill('#stake', '');
    await page.type('#stake', '-2.5');
    await page.fill('#multiplier', '3');
    await page.fill('#lossCount', '4');
    await page.fill('#maxStake', '60');
    await page.fill('#dailyLossLimit', '');
    await page.click('.buy-btn');
    await page.focus('.buy-btn');
    await page.keyboard.press('Enter');
    const edit = (field, text, partial = false) => ({ kind: 'edit', field, text, partial });
    assert.deepEqual(await intents(), [
      { kind: 'choose', field: 'symbol', value: 'R_10' },
      { kind: 'choose', field: 'contractType', value: 'DIGITDIFF' },
      { kind: 'choose', field: 'digit', value: '6' },
      { kind: 'toggle', field: 'autoTrade', checked: true },
      { kind: 'toggle', field: 'useMartingale', checked: false },
      edit('stake', ''),
      edit('stake', '', true),
      edit('stake', '-2'),
      edit('stake', '-2'),
      edit('stake', '-2.5'),
      edit('multiplier', '3'),
      edit('lossCount', '4'),
      edit('maxStake', '60'),
      edit('dailyLossLimit', ''),
      { kind: 'press', button: 'buy' },
      { kind: 'press', button: 'buy' },
    ]);
  });

  test('every control is reached by the Tab key, in reading order', async () => {
    const { page } = await openView(
      browser,
      tradingModel({ contractType: 'DIGITDIFF', digitVisible: true, useMartingale: true }),
    );
    const reached = [];
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      reached.push(
        await page.evaluate(
          () =>
            document.activeElement.id ||
            document.activeElement.className ||
            document.activeElement.getAttribute('aria-label'),
        ),
      );
    }
    // The chart library's attribution link, which leads out of the program, is no stop.
    assert.deepEqual(reached, [
      'Recent trades',
      'autoTrade',
      'symbol',
      'contractType',
      'digit',
      'stake',
      'buy-btn',
      'useMartingale',
      'multiplier',
      'lossCount',
      'maxStake',
      'dailyLossLimit',
    ]);
  });
});
