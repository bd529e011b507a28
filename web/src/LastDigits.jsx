import { Choice } from './controls.jsx';

const NOTE = 'Each tick is independent: past frequencies do not predict the next digit.';
// The bars' scale reaches at least this share, so that the 10 % line stays put as ticks come.
const LEAST_TOP = 0.2;
const EVEN_SHARE = 0.1;

const percent = (fraction, top) => `${(fraction / top) * 100}%`;

function windowText(window) {
  return `Last ${window.toLocaleString('en-US').replace(',', ' ')} ticks`;
}

function markOf(bar) {
  if (bar.most) return 'most';
  if (bar.least) return 'least';
  return null;
}

// Ten bars, one per last digit, with the count above and the share below; the most and least
// frequent in the accent and danger colours and named, and a dashed line at the even 10 %.
export function LastDigits({ digits, link }) {
  const top = Math.max(LEAST_TOP, ...digits.bars.map((bar) => bar.fraction));
  const windows = digits.windows.map((w) => [String(w), windowText(w)]);
  return (
    <div class="last-digits">
      <div class="digit-window">
        <label for="digitWindow">Window</label>
        <Choice link={link} field="digitWindow" value={String(digits.window)} options={windows} />
        <span class="digit-total" data-digit-total>
          {digits.total} ticks counted
        </span>
      </div>
      <div class="digit-counts">
        {digits.bars.map((bar) => (
          <span key={bar.digit}>{bar.count}</span>
        ))}
      </div>
      <div class="digit-bars">
        <div class="digit-even" style={{ bottom: percent(EVEN_SHARE, top) }}>
          <span>10%</span>
        </div>
        {digits.bars.map((bar) => {
          const mark = markOf(bar);
          return (
            <div
              key={bar.digit}
              class="digit-column"
              data-digit={bar.digit}
              data-mark={mark ?? undefined}
              role="img"
              aria-label={`Digit ${bar.digit}: ${bar.count} ticks, ${bar.share}${
                mark ? `, ${mark} frequent` : ''
              }`}
            >
              <div class="digit-bar" style={{ height: percent(bar.fraction, top) }} />
            </div>
          );
        })}
      </div>
      <div class="digit-labels">
        {digits.bars.map((bar) => (
          <div key={bar.digit} data-mark={markOf(bar) ?? undefined}>
            <b>{bar.digit}</b>
            <span class="digit-share">{bar.share}</span>
            <span class="digit-mark">{markOf(bar) ?? ''}</span>
          </div>
        ))}
      </div>
      <p class="digit-note">{NOTE}</p>
    </div>
  );
}
