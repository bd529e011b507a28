// The chart card's two tabs and the last digits: the live chart shown first as before, the tabs
// by keyboard, the bars in the theme's colours over the dashed 10 % line, and the window choice.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, openView, tradingModel } from './harness.mjs';

const ACCENT = 'rgb(0, 229, 199)';
const DANGER = 'rgb(255, 77, 106)';
const MUTED = 'rgb(122, 134, 153)';
const TEXT = 'rgb(232, 236, 244)';
const NOTE = 'Each tick is independent: past frequencies do not predict the next digit.';

let browser;
before(async () => (browser = await launch({ viewport: { width: 1024, height: 768 } })));
after(() => browser.close());

const COUNTS = [98, 103, 95, 121, 100, 99, 104, 97, 79, 104];

function digits(overrides = {}) {
  const bars = COUNTS.map((count, digit) => ({
    digit,
    count,
    share: `${(count / 10).toFixed(1)}%`,
    fraction: count / 1000,
    most: digit === 3,
    least: digit === 8,
  }));
  return {
    title: 'R_100 Last Digits',
    window: 1000,
    windows: [100, 500, 1000],
    total: 1000,
    bars,
    ...overrides,
  };
}

const CARD = '.trade-form:has([role=tablist])';

const tabs = (page) =>
  page.$$eval('[role=tab]', (all) =>
    all.map((t) => [t.textContent, t.getAttribute('aria-selected'), t.tabIndex]),
  );

test('the live chart shows first under its title, at the height the card had without tabs', async () => {
  const plain = await openView(browser, tradingModel());
  assert.equal(await plain.page.locator('[role=tablist]').count(), 0, 'no digits, no tabs');
  const card = '.trading-layout > div:first-child > .trade-form:first-child';
  const plainHeight = await plain.page.$eval(card, (c) => c.offsetHeight);

  const { page, errors } = await openView(browser, tradingModel({ digits: digits() }));
  assert.deepEqual(await tabs(page), [
    ['Live Chart', 'true', 0],
    ['Last Digits', 'false', -1],
  ]);
  assert.equal(await page.textContent(`${CARD} h3`), 'R_100 Live Tick Chart');
  assert.equal(await page.locator(`${CARD} .tick-chart-container`).count(), 1);
  assert.equal(await page.locator('.last-digits').count(), 0);
  assert.equal(await page.$eval(card, (c) => c.offsetHeight), plainHeight);
  const look = (selector) =>
    page.$eval(selector, (el) => {
      const s = getComputedStyle(el);
      return [s.color, s.borderBottomColor, s.borderBottomStyle];
    });
  assert.deepEqual(await look('#tab-chart'), [ACCENT, ACCENT, 'solid']);
  assert.equal((await look('#tab-digits'))[0], MUTED);
  assert.equal(await page.$eval(`${CARD} h3`, (h) => getComputedStyle(h).color), TEXT);

  await page.click('#tab-digits');
  assert.equal(await page.textContent(`${CARD} h3`), 'R_100 Last Digits');
  assert.equal(await page.locator('.tick-chart-container').count(), 0);
  assert.equal(
    await page.$eval(card, (c) => c.offsetHeight),
    plainHeight,
    'the card keeps its height',
  );
  assert.equal(await page.getAttribute('[role=tabpanel]', 'aria-labelledby'), 'tab-digits');
  assert.deepEqual(errors, []);
});

test('the tabs are one stop of the keyboard round; arrows, Home, End, Enter and Space choose', async () => {
  const { page } = await openView(browser, tradingModel({ digits: digits() }));
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-chart');
  const steps = [
    ['ArrowRight', 'tab-digits'],
    ['ArrowRight', 'tab-chart'],
    ['ArrowLeft', 'tab-digits'],
    ['Home', 'tab-chart'],
    ['End', 'tab-digits'],
  ];
  for (const [key, id] of steps) {
    await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => document.activeElement.id), id, key);
    assert.equal(await page.getAttribute(`#${id}`, 'aria-selected'), 'true', key);
  }
  // Past the tabs the round goes into the panel shown: the window choice.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'digitWindow');
  for (const [key, id] of [
    ['Enter', 'tab-chart'],
    [' ', 'tab-digits'],
  ]) {
    await page.focus(`#${id}`);
    await page.keyboard.press(key === ' ' ? 'Space' : key);
    assert.equal(await page.getAttribute(`#${id}`, 'aria-selected'), 'true', key);
  }
});

test('ten bars as tall as their shares, the most and least marked, and the dashed 10 % line', async () => {
  const { page, push } = await openView(browser, tradingModel({ digits: digits() }));
  await page.click('#tab-digits');
  const drawn = await page.$$eval('.digit-column', (columns) =>
    columns.map((c) => {
      const bar = c.firstElementChild;
      return {
        digit: c.dataset.digit,
        mark: c.dataset.mark ?? null,
        label: c.getAttribute('aria-label'),
        height: bar.getBoundingClientRect().height,
        top: bar.getBoundingClientRect().top,
        colour: getComputedStyle(bar).backgroundColor,
      };
    }),
  );
  assert.equal(drawn.length, 10);
  const tallest = drawn[3].height;
  assert.ok(tallest > 60, `a bar of 12.1 % stands ${tallest} px`);
  drawn.forEach((bar, digit) => {
    assert.equal(bar.digit, String(digit));
    assert.ok(Math.abs(bar.height / tallest - COUNTS[digit] / 121) < 0.02, `bar ${digit}`);
    const expected = digit === 3 ? ACCENT : digit === 8 ? DANGER : MUTED;
    assert.equal(bar.colour, expected, `bar ${digit}`);
  });
  assert.equal(drawn[3].label, 'Digit 3: 121 ticks, 12.1%, most frequent');
  assert.equal(drawn[8].label, 'Digit 8: 79 ticks, 7.9%, least frequent');
  assert.equal(drawn[0].label, 'Digit 0: 98 ticks, 9.8%');

  // The line stands where a bar of exactly 10 % would end: digit 4's.
  const line = await page.$eval('.digit-even', (l) => {
    const s = getComputedStyle(l);
    return {
      top: l.getBoundingClientRect().top,
      style: s.borderTopStyle,
      colour: s.borderTopColor,
    };
  });
  assert.equal(line.style, 'dashed');
  assert.equal(line.colour, TEXT);
  assert.ok(Math.abs(line.top - drawn[4].top) <= 1, `line ${line.top}, bar ${drawn[4].top}`);
  assert.equal(await page.textContent('.digit-even'), '10%');

  const labels = await page.$$eval('.digit-labels > div', (all) =>
    all.map((l) => [
      l.querySelector('b').textContent,
      l.querySelector('.digit-share').textContent,
      l.querySelector('.digit-mark').textContent,
      getComputedStyle(l.querySelector('b')).color,
    ]),
  );
  assert.deepEqual(labels[3], ['3', '12.1%', 'most', ACCENT]);
  assert.deepEqual(labels[8], ['8', '7.9%', 'least', DANGER]);
  assert.deepEqual(labels[0], ['0', '9.8%', '', TEXT]);
  assert.deepEqual(
    await page.$$eval('.digit-counts span', (all) => all.map((s) => Number(s.textContent))),
    COUNTS,
  );
  const note = await page.$eval('.digit-note', (p) => [p.textContent, getComputedStyle(p).color]);
  assert.deepEqual(note, [NOTE, MUTED]);

  // An empty window draws no bar and marks nothing; the tab stays as the trader left it.
  const empty = digits({
    total: 0,
    bars: COUNTS.map((_, digit) => ({
      digit,
      count: 0,
      share: '0.0%',
      fraction: 0,
      most: false,
      least: false,
    })),
  });
  await push(tradingModel({ digits: empty }));
  assert.equal(await page.getAttribute('#tab-digits', 'aria-selected'), 'true');
  assert.deepEqual(
    await page.$$eval('.digit-bar', (bars) => bars.map((b) => b.getBoundingClientRect().height)),
    Array(10).fill(0),
  );
  assert.equal(await page.locator('[data-mark]').count(), 0);
  assert.equal(await page.textContent('[data-digit-total]'), '0 ticks counted');
});

test('the window choice is reported and drawn from the model; the card fits the 1024 px window', async () => {
  const { page, push, intents, clearIntents } = await openView(
    browser,
    tradingModel({ digits: digits() }),
  );
  await page.click('#tab-digits');
  assert.deepEqual(
    await page.$$eval('#digitWindow option', (all) => all.map((o) => [o.value, o.textContent])),
    [
      ['100', 'Last 100 ticks'],
      ['500', 'Last 500 ticks'],
      ['1000', 'Last 1 000 ticks'],
    ],
  );
  assert.equal(await page.inputValue('#digitWindow'), '1000');
  await clearIntents();
  await page.selectOption('#digitWindow', '100');
  assert.deepEqual(await intents(), [{ kind: 'choose', field: 'digitWindow', value: '100' }]);
  await push(tradingModel({ digits: digits({ window: 100, total: 100 }) }));
  assert.equal(await page.inputValue('#digitWindow'), '100');
  assert.equal(await page.textContent('[data-digit-total]'), '100 ticks counted');

  const fits = await page.evaluate(() => {
    const box = document.querySelector('.last-digits');
    const card = box.closest('.trade-form').getBoundingClientRect();
    // Options of a closed list have no box.
    const parts = [...box.querySelectorAll('*')]
      .map((el) => el.getBoundingClientRect())
      .filter((r) => r.width > 0);
    return {
      page: document.documentElement.scrollWidth <= window.innerWidth,
      inside: parts.every((r) => r.left >= card.left && r.right <= card.right),
      overflow: box.scrollHeight <= box.clientHeight,
    };
  });
  assert.deepEqual(fits, { page: true, inside: true, overflow: true });
});
