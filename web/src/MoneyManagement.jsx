import { Fragment } from 'preact';
import { Choice, Field, LabelledSwitch } from './controls.jsx';

// The plan codes the core takes; the labels are the view's.
const PLANS = [
  ['flat', 'Flat'],
  ['martingale', 'Martingale'],
  ['dalembert', "D'Alembert"],
  ['oscarsGrind', "Oscar's Grind"],
  ['reverseMartingale', 'Reverse Martingale'],
  ['oneThreeTwoSix', '1-3-2-6'],
  ['customLadder', 'Custom Ladder'],
  ['martingaleAfterLosses', 'Martingale After k Losses'],
];
const LADDER_ENDS = [
  ['halt', 'Halt trading'],
  ['restart', 'Back to the first step'],
];

function NumberEntry({ text, field, link, label, ...attributes }) {
  return (
    <>
      <label for={field}>{label}</label>
      <Field link={link} field={field} text={text} type="number" {...attributes} />
    </>
  );
}

function TimeEntry({ money, field, link, label }) {
  return (
    <>
      <label for={field}>{label}</label>
      <Field link={link} field={field} text={money[field]} type="time" />
    </>
  );
}

// The fields of the plan chosen. Martingale's own live in the Risk Settings above; the losing-streak
// breaker holds for every plan but flat sizing, so its field shows with them.
function PlanFields({ money, trading, link }) {
  const entry = (field, label, attributes = {}) => (
    <NumberEntry text={money[field]} field={field} link={link} label={label} {...attributes} />
  );
  const multiplier = (
    <NumberEntry
      text={trading.multiplier}
      field="multiplier"
      link={link}
      label="Martingale Multiplier"
      step="0.1"
    />
  );
  const breaker = (
    <NumberEntry
      text={trading.lossCount}
      field="lossCount"
      link={link}
      label="Max Consecutive Losses"
    />
  );
  switch (money.plan) {
    case 'reverseMartingale':
      return (
        <>
          {multiplier}
          {entry('reverseMartingaleWins', 'Back to Base After Wins in a Row')}
          {breaker}
        </>
      );
    case 'customLadder':
      return (
        <>
          <label for="ladder">Ladder Stakes ($)</label>
          <Field
            link={link}
            field="ladder"
            text={money.ladder}
            placeholder="1, 2, 4, 8"
            spellcheck={false}
          />
          <p class="money-note">
            {money.ladderInForce === ''
              ? 'No ladder in force yet'
              : `In force: ${money.ladderInForce}`}
          </p>
          <label for="ladderEnd">At the Ladder's End</label>
          <Choice link={link} field="ladderEnd" value={money.ladderEnd} options={LADDER_ENDS} />
          {breaker}
        </>
      );
    case 'martingaleAfterLosses':
      return (
        <>
          {entry('martingaleAfterLosses', 'Martingale From Loss No. (k)')}
          {multiplier}
          {breaker}
        </>
      );
    case 'dalembert':
    case 'oscarsGrind':
    case 'oneThreeTwoSix':
      return breaker;
    default:
      return null;
  }
}

export function MoneyManagement({ trading, link }) {
  const money = trading.money;
  const entry = (field, label) => (
    <NumberEntry text={money[field]} field={field} link={link} label={label} />
  );
  const time = (field, label) => (
    <TimeEntry money={money} field={field} link={link} label={label} />
  );
  const toggle = (field, text) => (
    <LabelledSwitch link={link} field={field} checked={money[field]}>
      {text}
    </LabelledSwitch>
  );
  const pausing = money.pauseAfterLossesOn || money.pauseAfterAmountOn;
  return (
    <div class="risk-panel money-panel">
      <h2>Money Management</h2>
      <label for="stakePlan">Stake Plan</label>
      <Choice link={link} field="stakePlan" value={money.plan} options={PLANS} />
      <PlanFields money={money} trading={trading} link={link} />

      {toggle('takeProfitOn', 'Take Profit')}
      {money.takeProfitOn && entry('takeProfit', 'Take Profit ($)')}
      {toggle('profitLockOn', 'Lock Profit')}
      {money.profitLockOn && (
        <>
          {entry('lockProfitAfter', 'Lock Profit After ($)')}
          {entry('giveBackAtMost', 'Give Back At Most ($)')}
        </>
      )}

      {toggle('pauseAfterLossesOn', 'Pause After Losses in a Row')}
      {money.pauseAfterLossesOn && entry('pauseAfterLosses', 'Losses in a Row')}
      {toggle('pauseAfterAmountOn', 'Pause After $ Lost Within Minutes')}
      {money.pauseAfterAmountOn && (
        <>
          {entry('pauseAfterAmount', 'Lost ($)')}
          {entry('pauseWindowMinutes', 'Within (Minutes)')}
        </>
      )}
      {pausing && (
        <>
          {entry('pauseMinutes', 'Pause For (Minutes)')}
          {toggle('resumeAtBaseStake', 'Resume at the Base Stake')}
        </>
      )}

      {toggle('tradingDayOn', 'Trading Day')}
      {money.tradingDayOn && (
        <>
          {time('tradingDayStartsAt', 'Trading Day Starts At (HH:MM)')}
          {toggle('maxTradesPerDayOn', 'Max Trades Per Day')}
          {money.maxTradesPerDayOn && entry('maxTradesPerDay', 'Trades Per Day')}
          {toggle('tradingHoursOn', 'Trade Only Between')}
          {money.tradingHoursOn && (
            <div class="money-hours">
              <div>{time('tradeFrom', 'From')}</div>
              <div>{time('tradeUntil', 'Until')}</div>
            </div>
          )}
        </>
      )}
    </div>
  );
}

const LADDER_COLUMNS = [
  ['loss', 'Loss'],
  ['stake', 'Stake'],
  ['lostSoFar', 'Lost'],
  ['profitIfWon', 'If it wins'],
  ['balanceAfter', 'Balance left'],
];

// A losing run under the plan and limits in force, as the core simulates it: the step each halt
// stops and the rows the balance cannot pay are marked.
export function LosingRun({ ladder }) {
  return (
    <div class="risk-panel losing-run">
      <h2>Losing Run</h2>
      <p class="money-summary">{ladder.summary}</p>
      <table class="ladder-table">
        <thead>
          <tr>
            {LADDER_COLUMNS.map(([member, label]) => (
              <th key={member}>{label}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {ladder.rows.map((row) => (
            <Fragment key={row.loss}>
              <tr
                class={[row.pastBalance && 'past-balance', row.halt && 'halts']
                  .filter(Boolean)
                  .join(' ')}
              >
                {LADDER_COLUMNS.map(([member]) => (
                  <td key={member} data-column={member}>
                    {row[member]}
                  </td>
                ))}
              </tr>
              {row.halt && (
                <tr class="halt-note">
                  <td colSpan={LADDER_COLUMNS.length}>Halts here: {row.halt}</td>
                </tr>
              )}
            </Fragment>
          ))}
        </tbody>
      </table>
    </div>
  );
}
