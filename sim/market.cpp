#include "sim/market.h"

#include <cmath>
#include <iterator>
#include <numbers>

#include "trading/market.h"

namespace nalvor::sim {
namespace {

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
static_assert(std::size(kModels) == trading::kMarketSymbols.size());

}  // namespace

std::vector<SymbolSpec> volatilityIndices() {
  std::vector<SymbolSpec> indices;
  for (std::size_t i = 0; i < trading::kMarketSymbols.size(); ++i) {
    const auto& symbol = trading::kMarketSymbols[i];
    const auto& model = kModels[i];
    indices.push_back({symbol.code, std::string(symbol.name), model.annualVolatility,
                       model.decimals, model.initialQuote});
  }
  return indices;
}

std::int64_t quotePips(double quote, int decimals) {
  return std::llround(quote * static_cast<double>(pow10(decimals)));
}

std::string formatQuote(double quote, int decimals) {
  std::int64_t pips = quotePips(quote, decimals);
  std::string sign = pips < 0 ? "-" : "";
  if (pips < 0) pips = -pips;
  std::int64_t scale = pow10(decimals);
  std::string text = sign + std::to_string(pips / scale);
  if (decimals == 0) return text;
  std::string fraction = std::to_string(pips % scale);
  return text + "." + std::string(decimals - fraction.size(), '0') + fraction;
}

int lastDigit(double quote, int decimals) {
  std::int64_t pips = quotePips(quote, decimals);
  return static_cast<int>((pips < 0 ? -pips : pips) % 10);
}

Market::Market(std::vector<SymbolSpec> symbols, std::uint64_t seed, std::int64_t firstEpoch) {
  const double dt = (kTickIntervalMs / 1000.0) / kSecondsPerYear;
  const std::int64_t step = kTickIntervalMs / 1000;
  symbols_.reserve(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    State state;
    state.random.seed(mixSeed(seed * 31 + i));
    state.price = symbols[i].initialQuote;
    const double scale = static_cast<double>(pow10(symbols[i].decimals));
    auto rounded = [&](double price) {
      return static_cast<double>(quotePips(price, symbols[i].decimals)) / scale;
    };
    state.last = {firstEpoch, rounded(state.price)};
    // The past walks back from the first quote: each step undoes one forward step of the walk.
    std::mt19937_64 past(mixSeed(seed * 31 + i) ^ 0x9a57d1a7e5ULL);
    const double sigma = symbols[i].annualVolatility;
    double price = state.price;
    state.past.push_front(state.last);
    while (state.past.size() < kHistoryKept) {
      price /= std::exp(-0.5 * sigma * sigma * dt + sigma * std::sqrt(dt) * nextNormal(past));
      state.past.push_front({state.past.front().epoch - step, rounded(price)});
    }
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

// Box-Muller on 53-bit uniforms: the same numbers on every standard library, unlike
// std::normal_distribution.
double Market::nextNormal(std::mt19937_64& random) {
  auto uniform = [&] {
    return (static_cast<double>(random() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  };
  double u1 = uniform();
  double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

void Market::advance(std::int64_t epoch) {
  const double dt = (kTickIntervalMs / 1000.0) / kSecondsPerYear;
  for (auto& state : symbols_) {
    // Every index draws its number even while scripted, so a script never shifts what follows.
    double z = nextNormal(state.random);
    double sigma = state.spec.annualVolatility;
    if (!state.scripted.empty()) {
      state.price = state.scripted.front();
      state.scripted.pop_front();
    } else {
      state.price *= std::exp(-0.5 * sigma * sigma * dt + sigma * std::sqrt(dt) * z);
    }
    double scale = static_cast<double>(pow10(state.spec.decimals));
    state.last = {epoch, static_cast<double>(quotePips(state.price, state.spec.decimals)) / scale};
    state.past.push_back(state.last);
    if (state.past.size() > kHistoryKept) state.past.pop_front();
  }
}

void Market::script(std::size_t index, std::vector<double> quotes) {
  auto& queue = symbols_[index].scripted;
  queue.insert(queue.end(), quotes.begin(), quotes.end());
}

}  // namespace nalvor::sim
