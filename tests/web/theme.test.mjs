// The theme as the engine computes it: palette, fonts, base rules, the classes and their precedence,
// and the settings the screen puts on single elements.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { connectModel, launch, openView, tradingModel } from './harness.mjs';

let browser;
before(async () => (browser = await launch()));
after(() => browser.close());

const BG = 'rgb(10, 14, 26)';
const SURFACE = 'rgb(19, 26, 42)';
const BORDER = 'rgb(31, 42, 64)';
const TEXT = 'rgb(232, 236, 244)';
const MUTED = 'rgb(122, 134, 153)';
const ACCENT = 'rgb(0, 229, 199)';
const BASE_FONT = 'Inter, -apple-system, sans-serif';
const MONO_FONT = '"JetBrains Mono", monospace';

const line = { borderTopWidth: '1px', borderTopStyle: 'solid', borderTopColor: BORDER };
const card = { backgroundColor: SURFACE, ...line, borderBottomColor: BORDER, borderRadius: '12px' };
const label = {
  display: 'block',
  fontSize: '12px',
  color: MUTED,
  textTransform: 'uppercase',
  letterSpacing: '1px',
};
const tradingField = {
  fullWidth: true,
  padding: '10px 12px',
  backgroundColor: BG,
  ...line,
  borderRadius: '6px',
  color: TEXT,
  fontSize: '14px',
  outlineStyle: 'none',
};

// Each row: a selector, and the computed settings every element it finds must have. "fullWidth"
// is the width of the parent's content box.
async function checkStyles(page, rows) {
  for (const [selector, expected] of rows) {
    const found = await page.$$eval(
      selector,
      (elements, keys) =>
        elements.map((el) => {
          const s = getComputedStyle(el);
          const p = getComputedStyle(el.parentElement);
          const inner =
            el.parentElement.clientWidth - parseFloat(p.paddingLeft) - parseFloat(p.paddingRight);
          return Object.fromEntries(
            keys.map((k) => [k, k === 'fullWidth' ? el.offsetWidth === inner : s[k]]),
          );
        }),
      Object.keys(expected),
    );
    assert.ok(found.length > 0, `nothing matches ${selector}`);
    for (const actual of found) assert.deepEqual(actual, expected, selector);
  }
}

test('palette, fonts and the two base rules', async () => {
  const { page } = await openView(browser, connectModel());
  const palette = await page.evaluate(() =>
    ['--bg', '--surface', '--border', '--text', '--muted', '--accent', '--danger'].map((name) =>
      getComputedStyle(document.documentElement).getPropertyValue(name).toUpperCase(),
    ),
  );
  assert.deepEqual(palette, [
    '#0A0E1A',
    '#131A2A',
    '#1F2A40',
    '#E8ECF4',
    '#7A8699',
    '#00E5C7',
    '#FF4D6A',
  ]);
  await checkStyles(page, [
    [
      'body',
      {
        backgroundColor: BG,
        color: TEXT,
        fontFamily: BASE_FONT,
        minHeight: '900px',
        margin: '0px',
      },
    ],
    ['div, label, input, select, button', { boxSizing: 'border-box' }],
    ['.terminal-root', { display: 'flex', flexDirection: 'column', minHeight: '900px' }],
  ]);
  // Controls keep the engine's face: nothing hands the base stack on to them.
  const controlFonts = await page.$$eval('select, button', (all) =>
    all.map((el) => getComputedStyle(el).fontFamily),
  );
  assert.ok(
    controlFonts.every((f) => !f.includes('Inter')),
    controlFonts.join(),
  );
});

test('header and connection panel, with the group rules overridden by the panel rules', async () => {
  const { page } = await openView(browser, connectModel({ statusText: 'Connecting...' }));
  await checkStyles(page, [
    [
      '.terminal-header',
      {
        display: 'flex',
        justifyContent: 'space-between',
        alignItems: 'center',
        padding: '16px 24px',
        borderBottomWidth: '1px',
        borderBottomStyle: 'solid',
        borderBottomColor: BORDER,
      },
    ],
    ['.brand', { fontSize: '18px', letterSpacing: '3px', fontWeight: '600' }],
    ['.connection-status', { fontSize: '13px', color: MUTED, whiteSpace: 'nowrap' }],
    [
      '.terminal-header > div:last-child',
      { display: 'flex', alignItems: 'center', columnGap: '20px' },
    ],
    [
      '.connect-panel',
      { ...card, maxWidth: '480px', marginTop: '80px', marginBottom: '80px', padding: '32px' },
    ],
    ['.connect-panel label', { ...label, marginBottom: '8px', marginTop: '0px' }],
    [
      '.connect-panel input',
      {
        fullWidth: true,
        padding: '12px',
        backgroundColor: BG,
        ...line,
        borderRadius: '6px',
        marginBottom: '16px',
        color: TEXT,
        fontFamily: MONO_FONT,
        fontSize: '15px',
        letterSpacing: '1px',
        outlineStyle: 'none',
        transition: 'border-color 0.2s',
      },
    ],
    [
      '.connect-panel button',
      {
        fullWidth: true,
        padding: '12px',
        backgroundColor: ACCENT,
        color: BG,
        borderTopStyle: 'none',
        borderRadius: '6px',
        fontWeight: '600',
        cursor: 'pointer',
      },
    ],
  ]);
  const centre = await page.$eval('.connect-panel', (p) => {
    const r = p.getBoundingClientRect();
    return [r.left + r.width / 2, window.innerWidth / 2];
  });
  assert.equal(centre[0], centre[1]);
});

test('a focused connection field turns its border to the accent', async () => {
  const { page } = await openView(browser, connectModel());
  await page.focus('#token');
  // The change of colour is animated: wait for its end rather than for a fixed time.
  await page.waitForFunction(() => getComputedStyle(token).borderTopColor === 'rgb(0, 229, 199)');
  assert.deepEqual(
    await page.evaluate(() => [
      getComputedStyle(token).borderBottomColor,
      getComputedStyle(appId).borderTopColor,
    ]),
    [ACCENT, BORDER],
  );
});

test('the account list keeps the engine look and touches the button below it', async () => {
  const { page } = await openView(browser, connectModel());
  const [select, button, fieldBackground] = await page.evaluate(() => [
    accountType.getBoundingClientRect().bottom,
    document.querySelector('.connect-panel button').getBoundingClientRect().top,
    getComputedStyle(accountType).backgroundColor,
  ]);
  assert.equal(select, button);
  assert.notEqual(fieldBackground, BG);
});

test('labels are drawn in capitals while their text stays as written', async () => {
  const { page, push } = await openView(browser, connectModel());
  const read = () => page.$$eval('label', (all) => all.map((l) => [l.textContent, l.innerText]));
  const connect = await read();
  await push(tradingModel({ useMartingale: true, contractType: 'DIGITMATCH', digitVisible: true }));
  const labels = [...connect, ...(await read())];
  assert.deepEqual(
    labels.map(([text]) => text),
    [
      'Deriv App ID',
      'Deriv PAT (Will be saved)',
      'Account Type',
      'AUTO-TRADE',
      'Symbol',
      'Contract Type',
      'Prediction Digit (0-9)',
      'Stake (USD)',
      'Use Martingale',
      'Martingale Multiplier',
      'Max Consecutive Losses',
      'Max Stake ($)',
      'Daily Loss Limit ($)',
    ],
  );
  for (const [text, drawn] of labels) assert.equal(drawn, text.toUpperCase());
});

test('trading layout: the 380 px column wins over the class, cards, fields, rows and the chart box', async () => {
  const trade = { type: 'RISE', stake: '$1', profit: '+0.95', won: true, time: '14:03:27' };
  const { page } = await openView(
    browser,
    tradingModel({
      contractType: 'DIGITDIFF',
      digitVisible: true,
      useMartingale: true,
      trades: [trade, trade],
    }),
  );
  const rightColumn = await page.evaluate(
    () => document.querySelector('.trading-layout').children[1].offsetWidth,
  );
  assert.equal(rightColumn, 380);
  const row = '.trade-form:has(> h3:text-is("Recent Trades")) > div > div';
  await checkStyles(page, [
    ['.trading-layout', { display: 'grid', columnGap: '24px', padding: '24px' }],
    ['.trading-layout > div', { display: 'flex', flexDirection: 'column', rowGap: '24px' }],
    ['.trade-form:has(.tick-chart-container)', { ...card, padding: '16px' }],
    [
      '.trade-form:has(.tick-chart-container) > h3',
      { color: TEXT, marginBottom: '16px', marginTop: '0px' },
    ],
    [
      '.tick-chart-container',
      { fullWidth: true, borderRadius: '8px', overflow: 'hidden', ...line },
    ],
    ['.trade-form:not(:has(.tick-chart-container)), .risk-panel', { ...card, padding: '24px' }],
    [
      '.trade-form label:not(:has(input)), .risk-panel label:not(:has(input))',
      { ...label, margin: '16px 0px 6px' },
    ],
    [
      '.trade-form select, .trade-form input[type=number], .risk-panel input[type=number]',
      tradingField,
    ],
    [
      '.trade-form > div:first-child',
      {
        display: 'flex',
        justifyContent: 'space-between',
        alignItems: 'center',
        marginBottom: '16px',
      },
    ],
    [
      'label:has(#autoTrade)',
      { display: 'flex', alignItems: 'center', columnGap: '8px', cursor: 'pointer', color: MUTED },
    ],
    [
      'label:has(#useMartingale)',
      {
        display: 'flex',
        alignItems: 'center',
        columnGap: '8px',
        cursor: 'pointer',
        marginTop: '16px',
      },
    ],
    ['#useMartingale', { width: '20px', height: '20px' }],
    ['#digit', { marginBottom: '16px' }],
    ['.trade-form:has(> h3:text-is("Recent Trades")) > h3', { marginBottom: '16px' }],
    [
      '.trade-form:has(> h3:text-is("Recent Trades")) > div',
      { maxHeight: '250px', overflowY: 'auto' },
    ],
    [
      row,
      {
        display: 'flex',
        justifyContent: 'space-between',
        padding: '10px 0px',
        borderBottomWidth: '1px',
        borderBottomStyle: 'solid',
        borderBottomColor: BORDER,
      },
    ],
    [`${row} > :first-child`, { width: '80px', fontWeight: '700' }],
    [`${row} > :last-child`, { color: MUTED, fontSize: '12px' }],
  ]);
  await page.focus('#maxStake');
  assert.equal(await page.evaluate(() => getComputedStyle(maxStake).borderTopColor), ACCENT);
});

test('the buy button has the same look enabled and disabled; AUTO-TRADE turns to the accent', async () => {
  const { page, push } = await openView(browser, tradingModel());
  const look = () =>
    page.$eval('.buy-btn', (b) => {
      const s = getComputedStyle(b);
      const keys = [
        'backgroundColor',
        'color',
        'borderTopStyle',
        'borderRadius',
        'padding',
        'marginTop',
        'fontWeight',
        'cursor',
        'opacity',
      ];
      return Object.fromEntries(keys.map((k) => [k, s[k]]));
    });
  const expected = {
    backgroundColor: ACCENT,
    color: BG,
    borderTopStyle: 'none',
    borderRadius: '8px',
    padding: '14px',
    marginTop: '24px',
    fontWeight: '600',
    cursor: 'pointer',
    opacity: '1',
  };
  assert.deepEqual(await look(), expected);
  await push(
    tradingModel({
      autoTrade: true,
      lockedWhileAuto: true,
      buyDisabled: true,
      buyCaption: 'Bot Analyzing...',
    }),
  );
  assert.equal(await page.isDisabled('.buy-btn'), true);
  assert.deepEqual(await look(), expected);
  assert.equal(await page.$eval('label:has(#autoTrade)', (l) => getComputedStyle(l).color), ACCENT);
});

// WebKitGTK draws a list with the native look in the desktop's GTK theme, whatever its colours say.
// A disabled list keeps these settings; only the engine's own dimming may come on top.
test('trading lists drop the native look for the theme and an arrow of their own, also disabled', async () => {
  const { page, push } = await openView(
    browser,
    tradingModel({ contractType: 'DIGITMATCH', digitVisible: true }),
  );
  const looks = () =>
    page.$$eval('.trade-form select', (all) =>
      all.map((el) => {
        const s = getComputedStyle(el);
        return [el.id, s.appearance, s.backgroundColor, s.color, s.backgroundImage];
      }),
    );
  const arrow = /^linear-gradient\(45deg, .*rgb\(122, 134, 153\).*linear-gradient\(135deg, /;
  const enabled = await looks();
  assert.deepEqual(
    enabled.map(([id]) => id),
    ['symbol', 'contractType', 'digit'],
  );
  for (const [id, appearance, background, colour, image] of enabled) {
    assert.deepEqual([appearance, background, colour], ['none', BG, TEXT], id);
    assert.match(image, arrow, id);
  }
  await push(
    tradingModel({
      contractType: 'DIGITMATCH',
      digitVisible: true,
      autoTrade: true,
      lockedWhileAuto: true,
    }),
  );
  assert.equal(await page.isDisabled('#contractType'), true);
  assert.deepEqual(await looks(), enabled);
});

test('check boxes are left out of the full-width field rule', async () => {
  const { page } = await openView(browser, tradingModel());
  const sizes = await page.evaluate(() => {
    const plain = document.body.appendChild(document.createElement('input'));
    plain.type = 'checkbox';
    const size = (el) => {
      const s = getComputedStyle(el);
      return [el.offsetWidth, el.offsetHeight, s.paddingLeft, s.borderTopStyle];
    };
    return { plain: size(plain), autoTrade: size(autoTrade), martingale: size(useMartingale) };
  });
  assert.ok(sizes.plain[0] > 0);
  assert.deepEqual(sizes.autoTrade, sizes.plain);
  assert.deepEqual(sizes.martingale, [20, 20, ...sizes.plain.slice(2)]);
});
