import { useEffect, useRef } from 'preact/hooks';

const LIMITS = [
  ['plan', 'Stake plan'],
  ['maxStake', 'Max stake'],
  ['lossCount', 'Losses in a row'],
  ['dailyLossLimit', 'Daily loss limit'],
];

// Asked before automatic trading with real money. The core words the worst losing run and the
// limits; the view only shows them and reports the answer. "No" has the focus, so that a stray
// Enter does not say yes; Escape says no.
export function RealAccountQuestion({ question, link }) {
  const no = useRef(null);
  useEffect(() => no.current.focus(), []);
  const answer = (button) => link.send({ kind: 'press', button });
  return (
    <div class="question-backdrop">
      <div
        class="question-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="question-title"
        aria-describedby="question-summary"
        onKeyDown={(event) => event.key === 'Escape' && answer('declineRealAccount')}
      >
        <h2 id="question-title">Trade automatically with real money?</h2>
        <p id="question-summary">{question.summary}</p>
        {question.odds && <p class="question-odds">{question.odds}</p>}
        <dl class="question-limits">
          {LIMITS.map(([member, label]) => (
            <div key={member}>
              <dt>{label}</dt>
              <dd data-limit={member}>{question[member]}</dd>
            </div>
          ))}
        </dl>
        <div class="question-actions">
          <button type="button" ref={no} onClick={() => answer('declineRealAccount')}>
            No
          </button>
          <button type="button" class="question-yes" onClick={() => answer('confirmRealAccount')}>
            Yes
          </button>
        </div>
      </div>
    </div>
  );
}
