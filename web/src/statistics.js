// The statistics card's figures, in the order it shows them, with their labels: the session's card
// and a replay's show the same.
export const STATISTICS = [
  ['contracts', 'Contracts'],
  ['won', 'Won'],
  ['lost', 'Lost'],
  ['winRate', 'Win rate'],
  ['totalStake', 'Total stake'],
  ['totalPayout', 'Total payout'],
  ['profitLoss', 'Profit/Loss'],
  ['currentLosingStreak', 'Losing streak'],
  ['longestLosingStreak', 'Longest losing streak'],
  ['largestStake', 'Largest stake'],
  ['sessionTime', 'Session time'],
  ['contractsPerHour', 'Contracts per hour'],
  ['largestWin', 'Largest win'],
  ['largestLoss', 'Largest loss'],
  ['largestDrawdown', 'Largest drawdown'],
  ['deepestLadderStep', 'Deepest ladder step'],
];
