import { useRef, useState } from 'preact/hooks';
import { LastDigits } from './LastDigits.jsx';
import { TickChart } from './TickChart.jsx';

const TABS = [
  ['chart', 'Live Chart'],
  ['digits', 'Last Digits'],
];

// The left column's first card: the live chart, and beside it, when the model has them, the last
// digits, one tab at a time. The page keeps which tab shows; the live chart shows at first.
export function ChartCard({ trading, link }) {
  const [shown, setShown] = useState('chart');
  const tabs = useRef([]);
  const digits = trading.digits;
  if (!digits) {
    return (
      <div class="trade-form" style={{ padding: '16px' }}>
        <h3 style={{ color: 'var(--text)', marginBottom: '16px' }}>{trading.chartTitle}</h3>
        <TickChart ticks={trading.ticks} />
      </div>
    );
  }
  // Arrows, Home and End move along the tabs and show the one reached, as a tab list does.
  const move = (event) => {
    const at = TABS.findIndex(([key]) => key === shown);
    const to = {
      ArrowRight: (at + 1) % TABS.length,
      ArrowLeft: (at + TABS.length - 1) % TABS.length,
      Home: 0,
      End: TABS.length - 1,
    }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    setShown(TABS[to][0]);
    tabs.current[to].focus();
  };
  return (
    <div class="trade-form" style={{ padding: '16px' }}>
      <div class="chart-card-head">
        <h3>{shown === 'chart' ? trading.chartTitle : digits.title}</h3>
        <div role="tablist" aria-label="Market view" class="chart-tabs" onKeyDown={move}>
          {TABS.map(([key, label], i) => (
            <button
              key={key}
              ref={(el) => (tabs.current[i] = el)}
              type="button"
              role="tab"
              id={`tab-${key}`}
              aria-selected={shown === key ? 'true' : 'false'}
              aria-controls={`panel-${key}`}
              tabIndex={shown === key ? 0 : -1}
              onClick={() => setShown(key)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      <div role="tabpanel" id={`panel-${shown}`} aria-labelledby={`tab-${shown}`}>
        {shown === 'chart' ? (
          <TickChart ticks={trading.ticks} />
        ) : (
          <LastDigits digits={digits} link={link} />
        )}
      </div>
    </div>
  );
}
