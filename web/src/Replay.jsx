import { useLayoutEffect, useRef } from 'preact/hooks';
import { Choice, Field } from './controls.jsx';
import { EquityCurve } from './EquityCurve.jsx';
import { paletteColour } from './TickChart.jsx';
import { STATISTICS } from './statistics.js';
import market from '../../src/trading/market.json';

// A replay's figures are those of the statistics card; its time is the span of the ticks replayed.
const REPLAY_STATISTICS = STATISTICS.map(([member, label]) =>
  member === 'sessionTime' ? [member, 'Period replayed'] : [member, label],
);

// What neither a replay nor a simulation can know, said where their results are.
export const HONESTY = [
  'The volatility indices are random by construction: past ticks do not predict future ones.',
  'A replay shows only how these settings would have traded ticks that are over; a simulation, ' +
    'how sessions of them tend to end on a market drawn at random with the same odds. Neither ' +
    'can tell what the next ticks will be.',
  'Every contract gives up the expected loss implied by its payout, shown beside each result: ' +
    'no stake plan, limit or pause changes it.',
];

const press = (link, button) => link.send({ kind: 'press', button });

// The "Replay" view: the desk's current settings run over recorded or fetched ticks, and the odds
// of a session. Every figure and text comes from the core; the view places them.
export function ReplayView({ replay, trading, link }) {
  const busy = replay.running !== 'none';
  return (
    <div
      class="trading-layout replay-layout"
      style={{ gridTemplateColumns: 'minmax(0, 1fr) 380px' }}
    >
      <div class="replay-column">
        <section class="trade-form replay-honesty" aria-labelledby="honesty-title">
          <h3 id="honesty-title">What a replay cannot know</h3>
          {HONESTY.map((text) => (
            <p key={text}>{text}</p>
          ))}
        </section>
        {replay.result ? (
          <ReplayResult result={replay.result} busy={busy} link={link} />
        ) : (
          <div class="trade-form">
            <h3>Replay Results</h3>
            <p class="stats-note">No replay yet: choose a period and press Run Replay.</p>
          </div>
        )}
        {replay.odds.result && <OddsResult odds={replay.odds.result} />}
      </div>
      <div class="replay-column">
        <ReplayControls replay={replay} trading={trading} busy={busy} link={link} />
        <OddsControls replay={replay} busy={busy} link={link} />
      </div>
    </div>
  );
}

function Progress({ replay, link }) {
  return (
    <div class="replay-progress">
      <progress max="100" value={replay.progress} aria-label="Progress" />
      <span>{replay.progressText}</span>
      <button type="button" onClick={() => press(link, 'cancelRun')}>
        Cancel
      </button>
    </div>
  );
}

// Every listed symbol can be replayed, open or not: a replay trades no market. The five stand for
// the broker's list until it is read.
function replayableGroups(groups) {
  if (!groups) {
    return [
      { label: null, options: market.symbols.map((s) => ({ value: s.code, label: s.label })) },
    ];
  }
  return groups.map((group) => ({
    ...group,
    options: group.options.map((option) => ({ ...option, disabled: false })),
  }));
}

function ReplayControls({ replay, trading, busy, link }) {
  const running = replay.running === 'replay' || replay.running === 'fetching';
  return (
    <div class="trade-form">
      <h2>Replay</h2>
      <p class="stats-note replay-lead">
        The current settings (contract type, digit, stake, stake plan, every limit, pause and
        take-profit) trade the chosen ticks through the terminal's own auto-trader, in virtual time.
        Nothing is bought, and the results stay apart from the journal.
      </p>
      <label for="replaySymbol">Symbol</label>
      <Choice
        link={link}
        field="replaySymbol"
        value={replay.symbol}
        groups={replayableGroups(trading.symbolGroups)}
      />
      <label for="replayPeriod">Period</label>
      <Choice
        link={link}
        field="replayPeriod"
        value={replay.period}
        groups={[{ label: null, options: replay.periods }]}
      />
      <button
        type="button"
        id="runReplay"
        class="buy-btn"
        disabled={busy}
        onClick={() => press(link, 'runReplay')}
      >
        Run Replay
      </button>
      {running && <Progress replay={replay} link={link} />}
      {replay.note && (
        <p class="stats-note replay-note" role="status">
          {replay.note}
        </p>
      )}
      <label for="tickRetentionDays">Keep recorded ticks (days)</label>
      <Field
        link={link}
        field="tickRetentionDays"
        text={String(replay.tickRetentionDays)}
        type="number"
      />
    </div>
  );
}

function Figures({ statistics }) {
  const colour = statistics.profitPositive === null ? undefined : statistics.profitPositive;
  return (
    <dl class="stats-grid">
      {REPLAY_STATISTICS.map(([member, label]) => (
        <div key={member}>
          <dt>{label}</dt>
          <dd
            data-stat={member}
            style={
              member === 'profitLoss' && colour !== undefined
                ? { color: colour ? 'var(--accent)' : 'var(--danger)' }
                : undefined
            }
          >
            {statistics[member]}
          </dd>
        </div>
      ))}
    </dl>
  );
}

function ReplayResult({ result, busy, link }) {
  return (
    <div class="trade-form replay-result">
      <h3>Replay Results</h3>
      <p class="stats-period">
        {result.title} · {result.ticks}
        {result.cancelled && ' (cancelled)'}
      </p>
      <p class="replay-expected-loss">{result.expectedLoss}</p>
      <EquityCurve equity={result.equity} />
      <Figures statistics={result.statistics} />
      <p class="replay-worst">
        Worst losing run: <b>{result.worstLosingRun}</b>
      </p>
      <h4>Halts and pauses</h4>
      {result.events.length === 0 ? (
        <p class="stats-note">None.</p>
      ) : (
        <ul class="replay-events">
          {result.events.map((event, i) => (
            <li key={i} data-kind={event.kind}>
              <span class="replay-event-kind">{event.kind}</span>
              <span class="replay-event-time">{event.time}</span>
              <span>{event.text}</span>
            </li>
          ))}
        </ul>
      )}
      <div class="stats-actions">
        <button
          type="button"
          id="exportReplayCsv"
          disabled={busy}
          onClick={() => press(link, 'exportReplayCsv')}
        >
          Export Replay CSV
        </button>
      </div>
    </div>
  );
}

function OddsControls({ replay, busy, link }) {
  const odds = replay.odds;
  return (
    <div class="trade-form">
      <h2>Risk of ruin</h2>
      <p class="stats-note replay-lead">
        Many simulated sessions of the current settings, each until the session length or a halt.
        The same seed gives the same figures.
      </p>
      <label for="oddsSessions">Sessions</label>
      <Field link={link} field="oddsSessions" text={odds.sessions} type="number" />
      <label for="oddsMinutes">Session length (minutes)</label>
      <Field link={link} field="oddsMinutes" text={odds.minutes} type="number" />
      <label for="oddsSeed">Seed</label>
      <Field link={link} field="oddsSeed" text={odds.seed} type="number" />
      <button
        type="button"
        id="runOdds"
        class="buy-btn"
        disabled={busy}
        onClick={() => press(link, 'runOdds')}
      >
        Run Simulation
      </button>
      {replay.running === 'odds' && <Progress replay={replay} link={link} />}
    </div>
  );
}

function OddsResult({ odds }) {
  return (
    <div class="trade-form odds-result">
      <h3>Risk of ruin</h3>
      <p class="stats-period">
        {odds.title}
        {odds.cancelled && ' (cancelled)'}
      </p>
      <p class="replay-expected-loss">{odds.expectedLoss}</p>
      <dl class="stats-grid odds-figures">
        {odds.halts.map((halt) => (
          <div key={halt.text}>
            <dt>{halt.text}</dt>
            <dd data-odds="halt">{halt.share}</dd>
          </div>
        ))}
        <div>
          <dt>Take-profit reached</dt>
          <dd data-odds="takeProfit">{odds.takeProfit}</dd>
        </div>
        <div>
          <dt>Median profit/loss</dt>
          <dd data-odds="median">{odds.median}</dd>
        </div>
        <div>
          <dt>5th percentile</dt>
          <dd data-odds="p5">{odds.p5}</dd>
        </div>
        <div>
          <dt>95th percentile</dt>
          <dd data-odds="p95">{odds.p95}</dd>
        </div>
      </dl>
      <Histogram bins={odds.histogram} />
    </div>
  );
}

const HISTOGRAM_HEIGHT = 120;

// The sessions' profit/loss, one bar a bin ([from, to, sessions]): losses in the danger colour,
// gains in the accent.
function Histogram({ bins }) {
  const canvas = useRef(null);
  useLayoutEffect(() => {
    const el = canvas.current;
    const width = el.parentElement.clientWidth;
    const ratio = window.devicePixelRatio || 1;
    el.width = Math.max(1, Math.round(width * ratio));
    el.height = Math.round(HISTOGRAM_HEIGHT * ratio);
    el.style.width = `${width}px`;
    el.style.height = `${HISTOGRAM_HEIGHT}px`;
    const context = el.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, HISTOGRAM_HEIGHT);
    const most = Math.max(1, ...bins.map((bin) => bin[2]));
    const step = bins.length === 0 ? 0 : width / bins.length;
    const accent = paletteColour('--accent');
    const danger = paletteColour('--danger');
    bins.forEach(([from, to, sessions], i) => {
      const height = (sessions / most) * (HISTOGRAM_HEIGHT - 4);
      context.fillStyle = (from + to) / 2 < 0 ? danger : accent;
      context.fillRect(i * step + 1, HISTOGRAM_HEIGHT - height, Math.max(1, step - 2), height);
    });
  }, [bins]);
  const range =
    bins.length === 0 ? '' : `from ${bins[0][0]} to ${bins.at(-1)[1]} across ${bins.length} bins`;
  return (
    <div class="odds-histogram">
      <canvas
        ref={canvas}
        role="img"
        aria-label={`Sessions by profit/loss, ${range}`}
        data-bins={bins.map((bin) => bin[2]).join(',')}
      />
    </div>
  );
}
