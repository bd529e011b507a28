/*
 * Makes the simulated quotes: the two index tables, the conversion of prices to pips and digits,
 * and the seeded random walk. The Market constructor gives each index its own generator, a first
 * tick and a full invented past; advance() then draws a number, moves the unrounded price and
 * stores the rounded result as the newest tick, while record() stores a given tick and bypasses
 * the walk. Rounding goes through quotePips(), so stored quotes, their text and their last digits
 * agree. An index's history is never empty and ends with its last tick.
 */
#include "sim/market.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

#include "trading/market.h"

namespace nalvor::sim {
namespace {

// Gives 1 for zero decimals; more than 18 would overflow the 64-bit result.
std::int64_t pow10(int decimals) {
  std::int64_t result = 1;
  for (int i = 0; i < decimals; ++i) result *= 10;
  return result;
}

// Spreads one seed into unrelated seeds per index (SplitMix64).
std::uint64_t mixSeed(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

// Time runs around the clock, with no closed hours: a 2-second tick is 2 / 31,536,000 of a year.
constexpr double kSecondsPerYear = 365.0 * 24 * 3600;

// How each index of the terminal's symbol list moves, in the list's order.
struct IndexModel {
  double annualVolatility;
  int decimals;
  double initialQuote;
};
constexpr IndexModel kModels[] = {
    {0.10, 3, 6294.412},    // R_10
    {0.25, 3, 2813.775},    // R_25
    {0.50, 4, 182.6318},    // R_50
    {0.75, 4, 43126.8804},  // R_75
    {1.00, 2, 1419.50},     // R_100
};
// Rows are matched to the symbols by position. This catches a missing row, but not a different
// order.
static_assert(std::size(kModels) == trading::kMarketSymbols.size());

// The one-second indices. Their names, codes and volatilities are the broker's; their decimals
// and start levels are not documented and are set to plausible values.
const SymbolSpec kOneSecondIndices[] = {
    {"1HZ10V", "Volatility 10 (1s) Index", 0.10, 2, 9136.74, 1000},
    {"1HZ15V", "Volatility 15 (1s) Index", 0.15, 3, 8412.306, 1000},
    {"1HZ25V", "Volatility 25 (1s) Index", 0.25, 2, 5263.85, 1000},
    {"1HZ30V", "Volatility 30 (1s) Index", 0.30, 3, 7719.124, 1000},
    {"1HZ50V", "Volatility 50 (1s) Index", 0.50, 2, 217.43, 1000},
    {"1HZ75V", "Volatility 75 (1s) Index", 0.75, 2, 4312.66, 1000},
    {"1HZ90V", "Volatility 90 (1s) Index", 0.90, 3, 6024.517, 1000},
    {"1HZ100V", "Volatility 100 (1s) Index", 1.00, 2, 1068.29, 1000},
};

}  // namespace

std::vector<SymbolSpec> volatilityIndices() {
  std::vector<SymbolSpec> indices;
  for (std::size_t i = 0; i < trading::kMarketSymbols.size(); ++i) {
    const auto& symbol = trading::kMarketSymbols[i];
    const auto& model = kModels[i];
    // The tick interval is left out, so these take the default of 2000 ms.
    indices.push_back({symbol.code, std::string(symbol.name), model.annualVolatility,
                       model.decimals, model.initialQuote});
  }
  return indices;
}

std::vector<SymbolSpec> syntheticIndices() {
  auto indices = volatilityIndices();
  indices.insert(indices.end(), std::begin(kOneSecondIndices), std::end(kOneSecondIndices));
  return indices;
}

// Rounding, not truncating, absorbs binary error: 0.29 * 100 comes out just under 29 and still
// gives 29 pips. Halves round away from zero.
std::int64_t quotePips(double quote, int decimals) {
  return std::llround(quote * static_cast<double>(pow10(decimals)));
}

std::string formatQuote(double quote, int decimals) {
  std::int64_t pips = quotePips(quote, decimals);
  std::string sign = pips < 0 ? "-" : "";
  // The sign is taken off first: -0.05 has a whole part of 0, which would lose the minus, and the
  // remainder would be negative too.
  if (pips < 0) pips = -pips;
  std::int64_t scale = pow10(decimals);
  std::string text = sign + std::to_string(pips / scale);
  if (decimals == 0) return text;
  std::string fraction = std::to_string(pips % scale);
  // Restores leading zeros: 1419.05 at 2 decimals leaves a remainder of 5, padded to "05".
  return text + "." + std::string(decimals - fraction.size(), '0') + fraction;
}

// Trailing zeros count: 1419.5 at 2 decimals is 141950 pips, so the digit is 0.
int lastDigit(double quote, int decimals) {
  std::int64_t pips = quotePips(quote, decimals);
  return static_cast<int>((pips < 0 ? -pips : pips) % 10);
}

double standardNormal(std::mt19937_64& random) {
  auto uniform = [&] {
    // The shift keeps the top 53 bits, as many as a double holds exactly; the added half keeps the
    // result above 0, where the logarithm below is finite.
    return (static_cast<double>(random() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  };
  // Separate statements fix the order of the draws. Each call uses exactly two generator outputs
  // and keeps nothing for the next.
  double u1 = uniform();
  double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

WalkStep::WalkStep(const SymbolSpec& spec) {
  const double dt = (static_cast<double>(spec.tickIntervalMs) / 1000.0) / kSecondsPerYear;
  const double sigma = spec.annualVolatility;
  // Offsets the mean growth that the exponential of a random step would add, so the expected price
  // stays level.
  drift_ = -0.5 * sigma * sigma * dt;
  // At volatility 1.00 and 2 seconds this is about 0.00025, or roughly 0.36 on a price of 1419.50.
  scale_ = sigma * std::sqrt(dt);
}

double WalkStep::next(double price, double z) const {
  return price * std::exp(drift_ + scale_ * z);
}

double roundedQuote(double price, int decimals) {
  return static_cast<double>(quotePips(price, decimals)) / static_cast<double>(pow10(decimals));
}

Market::Market(std::vector<SymbolSpec> symbols, std::uint64_t seed, std::int64_t firstEpoch) {
  symbols_.reserve(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    State state;
    // The position is part of the seed, so inserting an index earlier in the list changes the
    // quotes of those after it.
    state.random.seed(mixSeed(seed * 31 + i));
    state.price = symbols[i].initialQuote;
    const std::int64_t step = std::max<std::int64_t>(1, symbols[i].tickIntervalMs / 1000);
    const double dt = (static_cast<double>(symbols[i].tickIntervalMs) / 1000.0) / kSecondsPerYear;
    const double scale = static_cast<double>(pow10(symbols[i].decimals));
    auto rounded = [&](double price) {
      return static_cast<double>(quotePips(price, symbols[i].decimals)) / scale;
    };
    // Integer division drops to the grid: with a step of 2, epoch 1767268801 becomes 1767268800.
    state.last = {firstEpoch / step * step, rounded(state.price)};
    // The past walks back from the first quote: each step undoes one forward step of the walk.
    std::mt19937_64 past(mixSeed(seed * 31 + i) ^ 0x9a57d1a7e5ULL);
    const double sigma = symbols[i].annualVolatility;
    double price = state.price;
    state.past.push_front(state.last);
    while (state.past.size() < kHistoryKept) {
      // Only the local price moves back, unrounded; the forward walk still starts from the initial
      // quote.
      price /= std::exp(-0.5 * sigma * sigma * dt + sigma * std::sqrt(dt) * standardNormal(past));
      state.past.push_front({state.past.front().epoch - step, rounded(price)});
    }
    // Moved last, because everything above, the rounding lambda included, still reads this entry.
    state.spec = std::move(symbols[i]);
    symbols_.push_back(std::move(state));
  }
}

std::size_t Market::find(std::string_view symbol) const {
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    if (symbols_[i].spec.symbol == symbol) return i;
  }
  return symbols_.size();
}

void Market::advance(std::int64_t epoch) {
  for (std::size_t index = 0; index < symbols_.size(); ++index) advance(index, epoch);
}

void Market::advance(std::size_t index, std::int64_t epoch) {
  auto& state = symbols_[index];
  // Every index draws its number even while scripted, so a script never shifts what follows.
  double z = standardNormal(state.random);
  if (!state.scripted.empty()) {
    state.price = state.scripted.front();
    state.scripted.pop_front();
  } else {
    state.price = WalkStep(state.spec).next(state.price, z);
  }
  // Only the tick is rounded. The walk keeps its full price, so rounding errors don't build up
  // from step to step.
  state.last = {epoch, roundedQuote(state.price, state.spec.decimals)};
  state.past.push_back(state.last);
  if (state.past.size() > kHistoryKept) state.past.pop_front();
}

// The quote is stored as given, without rounding, and queued scripted quotes stay queued.
void Market::record(std::size_t index, const Tick& tick) {
  auto& state = symbols_[index];
  state.last = tick;
  state.past.push_back(tick);
  if (state.past.size() > kHistoryKept) state.past.pop_front();
}

void Market::script(std::size_t index, std::vector<double> quotes) {
  auto& queue = symbols_[index].scripted;
  // Appended, so a second script plays after what is left of the first.
  queue.insert(queue.end(), quotes.begin(), quotes.end());
}

}  // namespace nalvor::sim
