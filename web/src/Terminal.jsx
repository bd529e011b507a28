import { Alerts } from './Alerts.jsx';
import { ChartCard } from './ChartCard.jsx';
import { Check, Choice, Field, TokenField } from './controls.jsx';
import { EquityCurve } from './EquityCurve.jsx';
import { RealAccountQuestion } from './RealAccountQuestion.jsx';
import { LosingRun, MoneyManagement } from './MoneyManagement.jsx';
import market from '../../src/trading/market.json';
import { STATISTICS } from './statistics.js';
import { ReplayView } from './Replay.jsx';
import { useState } from 'preact/hooks';

const ACCOUNT_TYPES = [
  ['demo', 'Demo (Virtual)'],
  ['real', 'Real (Live)'],
];
// The five the symbol choice shows until the core sends the broker's groups.
const SYMBOL_GROUPS = [
  { label: null, options: market.symbols.map((s) => ({ value: s.code, label: s.label })) },
];
const CONTRACT_TYPES = market.contractTypes.map((t) => [t.code, t.label]);
const DIGITS = Array.from({ length: 10 }, (_, d) => [String(d), String(d)]);

// The palette is kept in theme.css alone.
const ACCENT = 'var(--accent)';
const DANGER = 'var(--danger)';
const MUTED = 'var(--muted)';

const VIEWS = [
  ['trading', 'Trading'],
  ['replay', 'Replay'],
];

export function Terminal({ model, link }) {
  // The page keeps which view shows; trading at first.
  const [view, setView] = useState('trading');
  const trading = model.layout === 'trading';
  // The view is offered once the core sends its state.
  const offered = trading && Boolean(model.replay?.periods);
  const shown = offered ? view : 'trading';
  const show = (key) => {
    if (key === 'replay' && shown !== 'replay') link.send({ kind: 'press', button: 'openReplay' });
    setView(key);
  };
  return (
    <div class="terminal-root">
      <Header model={model} />
      {offered && <ViewTabs shown={shown} show={show} />}
      {trading && shown === 'replay' ? (
        <ReplayView replay={model.replay} trading={model.trading} link={link} />
      ) : trading ? (
        <TradingLayout trading={model.trading} alerts={model.alerts} link={link} />
      ) : (
        <ConnectPanel connect={model.connect} link={link} />
      )}
      {model.layout === 'trading' && model.realAccountQuestion && (
        <RealAccountQuestion question={model.realAccountQuestion} link={link} />
      )}
    </div>
  );
}

// The main window's views, one at a time: arrows, Home and End move along them as a tab list does.
function ViewTabs({ shown, show }) {
  const move = (event) => {
    const at = VIEWS.findIndex(([key]) => key === shown);
    const to = {
      ArrowRight: (at + 1) % VIEWS.length,
      ArrowLeft: (at + VIEWS.length - 1) % VIEWS.length,
      Home: 0,
      End: VIEWS.length - 1,
    }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    show(VIEWS[to][0]);
    event.currentTarget.children[to].focus();
  };
  return (
    <nav role="tablist" aria-label="Views" class="view-tabs" onKeyDown={move}>
      {VIEWS.map(([key, label]) => (
        <button
          key={key}
          type="button"
          role="tab"
          id={`view-${key}`}
          aria-selected={shown === key ? 'true' : 'false'}
          tabIndex={shown === key ? 0 : -1}
          onClick={() => show(key)}
        >
          {label}
        </button>
      ))}
    </nav>
  );
}

function Header({ model }) {
  return (
    <header class="terminal-header">
      <div style={{ display: 'flex', alignItems: 'center', gap: '12px' }}>
        <div class="brand">{model.brand}</div>
        {model.practice && <span class="practice-badge">PRACTICE</span>}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: '20px' }}>
        {model.accountBadge && (
          <span class="account-badge" data-account={model.accountBadge}>
            {model.accountBadge}
          </span>
        )}
        {model.balanceText !== null && (
          <span style={{ color: ACCENT, fontWeight: 'bold' }}>{model.balanceText}</span>
        )}
        <span class="connection-status" style={{ whiteSpace: 'nowrap' }}>
          {model.statusText}
        </span>
      </div>
    </header>
  );
}

// No form element: Enter in a field must not connect, only the button does.
function ConnectPanel({ connect, link }) {
  return (
    <div class="connect-panel">
      <div class="input-group">
        <label for="appId">Deriv App ID</label>
        <Field
          link={link}
          field="appId"
          text={connect.appId}
          placeholder="App ID"
          autocomplete="off"
          spellcheck={false}
        />
      </div>
      <div class="input-group">
        <label for="token">Deriv PAT (Will be saved)</label>
        <TokenField link={link} field="token" placeholder="PAT" autocomplete="off" />
      </div>
      <div class="input-group">
        <label for="accountType">Account Type</label>
        <Choice
          link={link}
          field="accountType"
          value={connect.accountType}
          options={ACCOUNT_TYPES}
        />
      </div>
      <button type="button" onClick={() => link.send({ kind: 'press', button: 'connect' })}>
        Connect to Deriv
      </button>
    </div>
  );
}

const column = { display: 'flex', flexDirection: 'column', gap: '24px' };

function TradingLayout({ trading, alerts, link }) {
  return (
    // The left column starts at no minimum width: the chart's own width must not keep it from
    // narrowing when the window does, or the chart could never follow.
    <div class="trading-layout" style={{ gridTemplateColumns: 'minmax(0, 1fr) 380px' }}>
      <div style={column}>
        <ChartCard trading={trading} link={link} />
        <RecentTrades trades={trading.trades} />
        {trading.statistics && (
          <SessionStatistics
            stats={trading.statistics}
            period={trading.statisticsPeriod}
            equity={trading.equity}
            link={link}
          />
        )}
      </div>
      <div style={column}>
        <ManualTrade trading={trading} link={link} />
        <RiskSettings trading={trading} link={link} />
        {trading.money && <MoneyManagement trading={trading} link={link} />}
        {trading.money?.losingRun && <LosingRun ladder={trading.money.losingRun} />}
        {alerts && <Alerts alerts={alerts} link={link} />}
      </div>
    </div>
  );
}

const switchLabel = { display: 'flex', alignItems: 'center', gap: '8px', cursor: 'pointer' };

function ManualTrade({ trading, link }) {
  const locked = trading.lockedWhileAuto;
  return (
    <div class="trade-form">
      <div
        style={{
          display: 'flex',
          justifyContent: 'space-between',
          alignItems: 'center',
          marginBottom: '16px',
        }}
      >
        <h2>Manual Trade</h2>
        {/* The window catches the shortcut before the page does, whatever has the focus. */}
        <label
          title="Emergency stop: Ctrl+Shift+S"
          style={{ ...switchLabel, color: trading.autoTrade ? ACCENT : MUTED }}
        >
          <Check
            link={link}
            field="autoTrade"
            checked={trading.autoTrade}
            aria-keyshortcuts="Control+Shift+S"
          />
          <b>AUTO-TRADE</b>
        </label>
      </div>
      <label for="symbol">Symbol</label>
      <Choice
        link={link}
        field="symbol"
        value={trading.symbol}
        groups={trading.symbolGroups ?? SYMBOL_GROUPS}
      />
      <label for="contractType">Contract Type</label>
      <Choice
        link={link}
        field="contractType"
        value={trading.contractType}
        options={CONTRACT_TYPES}
        disabled={locked}
      />
      {trading.digitVisible && (
        <>
          <label for="digit">Prediction Digit (0-9)</label>
          <Choice
            link={link}
            field="digit"
            value={String(trading.digit)}
            options={DIGITS}
            disabled={locked}
            style={{ marginBottom: '16px' }}
          />
        </>
      )}
      <label for="stake">Stake (USD)</label>
      <Field link={link} field="stake" text={trading.stake} type="number" disabled={locked} />
      <button
        type="button"
        class="buy-btn"
        disabled={trading.buyDisabled}
        onClick={() => link.send({ kind: 'press', button: 'buy' })}
      >
        {trading.buyCaption}
      </button>
    </div>
  );
}

function RiskSettings({ trading, link }) {
  return (
    <div class="risk-panel">
      <h2>Risk Settings</h2>
      <label style={{ ...switchLabel, marginTop: '16px' }}>
        <Check
          link={link}
          field="useMartingale"
          checked={trading.useMartingale}
          style={{ width: '20px', height: '20px' }}
        />
        <b>Use Martingale</b>
      </label>
      {trading.useMartingale && (
        <>
          <label for="multiplier">Martingale Multiplier</label>
          <Field
            link={link}
            field="multiplier"
            text={trading.multiplier}
            type="number"
            step="0.1"
          />
          <label for="lossCount">Max Consecutive Losses</label>
          <Field link={link} field="lossCount" text={trading.lossCount} type="number" />
        </>
      )}
      <label for="maxStake">Max Stake ($)</label>
      <Field link={link} field="maxStake" text={trading.maxStake} type="number" />
      <label for="dailyLossLimit">Daily Loss Limit ($)</label>
      <Field link={link} field="dailyLossLimit" text={trading.dailyLossLimit} type="number" />
    </div>
  );
}

function RecentTrades({ trades }) {
  return (
    <div class="trade-form">
      <h3 style={{ marginBottom: '16px' }}>Recent Trades</h3>
      {/* Focusable so that the list can be scrolled by keyboard in every engine. */}
      <div
        tabIndex={0}
        aria-label="Recent trades"
        style={{ maxHeight: '250px', overflowY: 'auto' }}
      >
        {trades.length === 0 ? (
          <p style={{ color: MUTED }}>No trades yet.</p>
        ) : (
          trades.map((trade, i) => <TradeRow key={i} trade={trade} />)
        )}
      </div>
    </div>
  );
}

function TradeRow({ trade }) {
  const colour = trade.won ? ACCENT : DANGER;
  return (
    <div
      style={{
        display: 'flex',
        justifyContent: 'space-between',
        padding: '10px 0',
        borderBottom: '1px solid var(--border)',
      }}
    >
      <span style={{ fontWeight: 'bold', width: '80px', color: colour }}>{trade.type}</span>
      <span>{trade.stake}</span>
      <span style={{ fontWeight: 'bold', color: colour }}>{trade.profit}</span>
      <span style={{ color: MUTED, fontSize: '12px' }}>{trade.time}</span>
    </div>
  );
}

// Every text comes formatted from the core; the card only places it.
function SessionStatistics({ stats, period, equity, link }) {
  const press = (button) => link.send({ kind: 'press', button });
  const unavailable = !stats.journalAvailable;
  const profitColour =
    stats.profitPositive === null ? undefined : stats.profitPositive ? ACCENT : DANGER;
  return (
    <div class="trade-form session-stats">
      <h3 style={{ marginBottom: '16px' }}>Session Statistics</h3>
      {period && <p class="stats-period">{period}</p>}
      {equity && <EquityCurve equity={equity} />}
      <dl class="stats-grid">
        {STATISTICS.map(([member, label]) => (
          <div key={member}>
            <dt>{label}</dt>
            <dd
              data-stat={member}
              style={member === 'profitLoss' && profitColour ? { color: profitColour } : undefined}
            >
              {stats[member]}
            </dd>
          </div>
        ))}
      </dl>
      {unavailable && <p class="stats-note">Journal unavailable</p>}
      <div class="stats-actions">
        <button type="button" disabled={unavailable} onClick={() => press('resetSession')}>
          Reset
        </button>
        <button type="button" disabled={unavailable} onClick={() => press('exportCsv')}>
          Export CSV
        </button>
      </div>
    </div>
  );
}
