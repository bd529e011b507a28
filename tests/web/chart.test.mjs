// The tick chart: how quotes become points, the widget's settings as drawn, and its life.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  chartPoints,
  drawdownStretch,
  equitySeries,
  fullWidthRange,
  sameQuotes,
} from '../../web/src/chart-points.js';
import { connectModel, launch, openView, tradingModel } from './harness.mjs';

describe('chart points', () => {
  test('quotes are placed one second apart, the newest one second before now', () => {
    const fifty = Array.from({ length: 50 }, (_, i) => 1000 + i / 4);
    const cases = [
      [[], 1_700_000_000, []],
      [[1419.53], 1_700_000_000, [{ time: 1_699_999_999, value: 1419.53 }]],
      [
        [1.5, 0.1 + 0.2, -3],
        1000,
        [
          { time: 997, value: 1.5 },
          { time: 998, value: 0.1 + 0.2 },
          { time: 999, value: -3 },
        ],
      ],
    ];
    for (const [quotes, now, expected] of cases)
      assert.deepEqual(chartPoints(quotes, now), expected);
    const points = chartPoints(fifty, 5000);
    assert.deepEqual([points.length, points[0].time, points[49].time], [50, 4950, 4999]);
    assert.ok(
      points.every(
        (p, i) => p.value === fifty[i] && (i === 0 || p.time - points[i - 1].time === 1),
      ),
    );
  });

  test('a list counts as unchanged only when every quote is the same', () => {
    const cases = [
      [[1, 2], [1, 2], true],
      [[], [], true],
      [[1, 2], [1, 2, 3], false],
      [[1, 2, 3], [2, 3, 4], false],
      [[1, 2], [1, 2.0000001], false],
    ];
    for (const [a, b, same] of cases) assert.equal(sameQuotes(a, b), same, `${a} ${b}`);
  });
});

describe('equity points', () => {
  test('the logical range spans the points from edge to edge', () => {
    const cases = [
      [1, { from: -0.5, to: 0.5 }],
      [2, { from: 0, to: 1 }],
      [3, { from: 0.5, to: 1.5 }],
      [50, { from: 0.5, to: 48.5 }],
    ];
    for (const [count, range] of cases) assert.deepEqual(fullWidthRange(count), range, `${count}`);
  });

  test('times are made strictly later; the drawdown stretch runs from its peak to its trough', () => {
    const points = [
      [10_000, 1],
      [10_000, -1],
      [12_500, 2],
      [13_000, -2],
      [14_000, 0],
    ];
    const series = equitySeries(points);
    assert.deepEqual(
      series.map((p) => [p.time, p.value]),
      [
        [10, 1],
        [10.001, -1],
        [12.5, 2],
        [13, -2],
        [14, 0],
      ],
    );
    const stretch = (drawdown) => drawdownStretch(points, series, drawdown).map((p) => p.time);
    assert.deepEqual(stretch(null), []);
    assert.deepEqual(stretch({ from: 12_500, to: 13_000, text: '$-4.00' }), [12.5, 13]);
    // A fall from the start, or from a peak older than the points kept, runs from the first.
    assert.deepEqual(stretch({ from: null, to: 10_000, text: '$-1.00' }), [10, 10.001]);
    assert.deepEqual(stretch({ from: 3000, to: 13_000, text: '$-4.00' }), [10, 10.001, 12.5, 13]);
  });
});

describe('the chart widget', () => {
  let browser;
  // A user far from UTC: the time labels must still read UTC.
  before(async () => (browser = await launch({ timezoneId: 'Asia/Kolkata' })));
  after(() => browser.close());

  const NOW = Date.parse('2026-01-02T03:04:05.700Z');

  async function openChart(ticks = []) {
    const view = await openView(browser, tradingModel());
    await view.page.clock.setFixedTime(NOW);
    // Every text the chart draws, to read its labels back.
    await view.page.evaluate(() => {
      window.__drawn = [];
      const fillText = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
        window.__drawn.push(text);
        return fillText.call(this, text, ...rest);
      };
    });
    if (ticks.length > 0) await view.push(tradingModel({ ticks }));
    return view;
  }

  // Hovers the k-th of `count` points from the right edge of the plot, where the range the chart
  // is given places it, and reads the crosshair's time label and the texts drawn with it.
  async function hoverPoint(page, k, count) {
    const plot = await page.locator('.tick-chart-container canvas').first().boundingBox();
    await page.evaluate(() => (window.__drawn = []));
    const { from, to } = fullWidthRange(count);
    const x = ((count - 1 - k - from + 0.5) * plot.width) / (to - from + 1);
    await page.mouse.move(
      plot.x + Math.min(plot.width - 1, Math.max(1, x)),
      plot.y + plot.height / 2,
    );
    const label = await page.waitForFunction(() =>
      window.__drawn.find((t) => /'\d\d\s+\d\d:\d\d:\d\d$/.test(t)),
    );
    return {
      time: (await label.jsonValue()).split(/\s+/).pop(),
      texts: await page.evaluate(() => window.__drawn),
    };
  }

  const utc = (seconds) => new Date(seconds * 1000).toISOString().slice(11, 19);
  const nowSeconds = Math.floor(NOW / 1000);

  test('three quotes are drawn at now-3, now-2 and now-1, labelled in UTC', async () => {
    const quotes = [1419.53, 1419.61, 1420.07];
    const { page, errors } = await openChart(quotes);
    for (let k = 0; k < 3; k++) {
      const { time, texts } = await hoverPoint(page, k, 3);
      assert.equal(time, utc(nowSeconds - 1 - k), `point ${k} from the right`);
      assert.ok(texts.includes(quotes[2 - k].toFixed(2)), texts.join(' | '));
    }
    assert.deepEqual(errors, []);
  });

  test('an unchanged list keeps its times; a new list is placed afresh; an empty list changes nothing', async () => {
    const { page, push } = await openChart([1.25, 1.5]);
    await page.clock.setFixedTime(NOW + 5000);
    await push(tradingModel({ ticks: [1.25, 1.5], statusText: 'Trade placed' }));
    assert.equal((await hoverPoint(page, 0, 2)).time, utc(nowSeconds - 1));
    await push(tradingModel({ ticks: [1.25, 1.5, 1.75] }));
    await push(tradingModel({ ticks: [] }));
    const newest = await hoverPoint(page, 0, 3);
    assert.equal(newest.time, utc(nowSeconds + 4));
    assert.ok(newest.texts.includes('1.75'));
    assert.equal((await hoverPoint(page, 2, 3)).time, utc(nowSeconds + 2));
  });

  // The first and last columns of the plot's canvas that hold the line's colour: where the line
  // starts and ends. The last quote's dashed price line, which crosses the whole plot in the same
  // colour, is told apart as a row mostly of that colour.
  function lineExtent(page) {
    return page.$$eval('.tick-chart-container canvas', (canvases) => {
      const plot = canvases.reduce((a, b) => (b.width * b.height > a.width * a.height ? b : a));
      const { data, width, height } = plot
        .getContext('2d')
        .getImageData(0, 0, plot.width, plot.height);
      let first = Infinity;
      let last = -Infinity;
      for (let y = 0; y < height; y++) {
        const columns = [];
        for (let x = 0; x < width; x++) {
          const i = 4 * (y * width + x);
          if (data[i] === 0 && data[i + 1] === 229 && data[i + 2] === 199) columns.push(x);
        }
        if (columns.length === 0 || columns.length > width / 4) continue;
        first = Math.min(first, columns[0]);
        last = Math.max(last, columns.at(-1));
      }
      return { first, last, width };
    });
  }

  test('the ticks span the plot from edge to edge, few or many, and after a resize', async () => {
    const { page, push, errors } = await openChart([100.5, 101, 100.25]);
    // Where the line starts and ends, as shares of the plot's width.
    const spans = async (what, from = 0, to = 1) => {
      // The widget draws at the next animation frame.
      await page.evaluate(
        () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
      );
      const { first, last, width } = await lineExtent(page);
      const near = (x, share) => Math.abs(x - share * (width - 1)) <= width * 0.01;
      assert.ok(near(first, from) && near(last, to), `${what}: ${first}..${last} of ${width}`);
      return width;
    };
    await spans('3 ticks');
    await push(tradingModel({ ticks: Array.from({ length: 50 }, (_, i) => 100 + (i % 7) / 4) }));
    const wide = await spans('50 ticks');
    await page.setViewportSize({ width: 1000, height: 700 });
    const narrower = await spans('50 ticks after a resize');
    assert.ok(narrower < wide);
    await push(tradingModel({ ticks: [100.5, 101] }));
    await spans('2 ticks', 0.25, 0.75);
    // Under half the width at once: the widget fails on a point spacing wider than its plot.
    await page.setViewportSize({ width: 760, height: 700 });
    assert.ok((await spans('2 ticks after a deep resize', 0.25, 0.75)) < narrower / 2);
    assert.deepEqual(errors, []);
  });

  test('background, grid, line and axis label colours', async () => {
    const { page } = await openChart([100.5, 101, 100.25, 102]);
    await page.waitForFunction(() => window.__drawn.includes('102.00'));
    // The colours most used on each canvas, most used first.
    const colours = await page.$$eval('.tick-chart-container canvas', (canvases) =>
      canvases.map((c) => {
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const count = new Map();
        for (let i = 0; i < data.length; i += 4) {
          if (data[i + 3] !== 255) continue;
          const key = `rgb(${data[i]}, ${data[i + 1]}, ${data[i + 2]})`;
          count.set(key, (count.get(key) ?? 0) + 1);
        }
        return [c.width * c.height, [...count].sort((a, b) => b[1] - a[1]).map(([k]) => k)];
      }),
    );
    colours.sort((a, b) => b[0] - a[0]);
    const [plot, ...axes] = colours.map(([, used]) => used);
    assert.deepEqual(plot.slice(0, 3), ['rgb(19, 26, 42)', 'rgb(31, 42, 64)', 'rgb(0, 229, 199)']);
    assert.ok(
      axes.some((used) => used.includes('rgb(122, 134, 153)')),
      'axis labels in the muted colour',
    );
  });

  test('a window resize changes the width to the container inner width, never the height', async () => {
    const { page, errors } = await openChart([1, 2, 3]);
    const size = () =>
      page.$eval('.tick-chart-container', (box) => {
        const chart = box.firstElementChild.getBoundingClientRect();
        return { inner: box.clientWidth, width: chart.width, height: chart.height };
      });
    const before = await size();
    assert.equal(before.width, before.inner);
    assert.equal(before.height, 300);
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.waitForFunction(
      (old) =>
        document.querySelector('.tick-chart-container').firstElementChild.getBoundingClientRect()
          .width !== old,
      before.width,
    );
    const after = await size();
    assert.deepEqual(after, { inner: after.inner, width: after.inner, height: 300 });
    assert.ok(after.inner < before.inner);
    assert.deepEqual(errors, []);
  });

  // WebKitGTK under LANG=C reports the language "C", which is no valid tag.
  test('a page language that is no valid tag still draws the chart, without errors', async () => {
    const own = await launch();
    try {
      await own.context.addInitScript(() =>
        Object.defineProperty(Navigator.prototype, 'language', { get: () => 'C' }),
      );
      const { page, push, errors } = await openView(own, tradingModel());
      assert.equal(await page.evaluate(() => navigator.language), 'C');
      await push(tradingModel({ ticks: [100.5, 101, 102] }));
      const widths = await page.$$eval('.tick-chart-container canvas', (all) =>
        all.map((c) => c.width),
      );
      assert.ok(Math.max(...widths) > 300, `canvas widths ${widths}`);
      assert.deepEqual(errors, []);
    } finally {
      await own.close();
    }
  });

  test('when the layout goes, the resize listener goes first, then the widget', async () => {
    const { page, push, errors } = await openView(browser, connectModel());
    await page.evaluate(() => {
      window.__listening = new Set();
      window.__removedWhileShown = [];
      const add = window.addEventListener;
      const remove = window.removeEventListener;
      window.addEventListener = function (type, listener, ...rest) {
        if (type === 'resize') window.__listening.add(listener);
        return add.call(this, type, listener, ...rest);
      };
      window.removeEventListener = function (type, listener, ...rest) {
        if (type === 'resize' && window.__listening.delete(listener)) {
          window.__removedWhileShown.push(
            document.querySelector('.tv-lightweight-charts') !== null,
          );
        }
        return remove.call(this, type, listener, ...rest);
      };
    });
    await push(tradingModel({ ticks: [1, 2, 3] }));
    assert.equal(await page.evaluate(() => window.__listening.size), 1);
    await push(connectModel());
    assert.deepEqual(
      await page.evaluate(() => [window.__listening.size, window.__removedWhileShown]),
      [0, [true]],
    );
    assert.equal(await page.locator('.tick-chart-container, canvas').count(), 0);
    assert.deepEqual(errors, []);
  });
});
