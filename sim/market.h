#pragma once
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace nalvor::sim {

// Simulated time between two ticks of the five volatility indices; their ticks fall on multiples
// of it, and stepping the clock counts them.
inline constexpr std::int64_t kTickIntervalMs = 2000;

// One synthetic index: its code, its name in contract texts, its constant annual volatility, how
// many decimals its quotes carry, where its price starts, and how often it ticks (on multiples of
// that interval).
struct SymbolSpec {
  std::string symbol;
  std::string displayName;
  double annualVolatility = 0;
  int decimals = 2;
  double initialQuote = 0;
  std::int64_t tickIntervalMs = kTickIntervalMs;
};

// The terminal's symbols (trading/market.h: R_10, R_25, R_50, R_75 and R_100) as the broker lists
// them.
std::vector<SymbolSpec> volatilityIndices();
// Those five, then the one-second indices ("1HZ10V" ... "1HZ100V"): the broker's list. The five
// come first and keep their places, so that a seed gives them the quotes it always gave.
std::vector<SymbolSpec> syntheticIndices();

// A quote written the way the broker writes it in contract updates: always `decimals` places
// ("1419.50", never "1419.5").
std::string formatQuote(double quote, int decimals);
// The quote as a whole number of pips (1419.5 at 2 decimals is 141950).
std::int64_t quotePips(double quote, int decimals);
// The last digit of the quote written with `decimals` places: digit contracts settle on it.
int lastDigit(double quote, int decimals);

struct Tick {
  std::int64_t epoch = 0;  // seconds
  double quote = 0;
};

// A standard normal number from the generator (Box-Muller on 53-bit uniforms): the same numbers on
// every standard library, unlike std::normal_distribution.
double standardNormal(std::mt19937_64& random);

// One tick of an index's walk, a driftless geometric Brownian motion at the index's volatility
// over its tick interval: the level after a step with the standard normal draw `z`.
class WalkStep {
 public:
  explicit WalkStep(const SymbolSpec& spec);
  double next(double price, double z) const;

 private:
  double drift_;
  double scale_;
};

// The level as the broker quotes it: rounded to the index's decimals.
double roundedQuote(double price, int decimals);

// The indices as driftless geometric Brownian motions, one step per tick of each, each with its own
// random stream derived from one seed: the same seed gives the same quotes whatever is subscribed.
// Each index keeps its recent ticks for the tick history; a market that starts now has a past
// drawn from the seed as well, a walk back from the first quote on a stream of its own, so that
// the quotes from the start on are the same with or without it.
class Market {
 public:
  // The ticks kept per index: as many as one tick history may ask for.
  static constexpr std::size_t kHistoryKept = 5000;

  // `firstEpoch` (seconds) is the moment the market opens at; each index's first quote carries
  // the last moment of its own tick grid up to then.
  Market(std::vector<SymbolSpec> symbols, std::uint64_t seed, std::int64_t firstEpoch);

  std::size_t size() const { return symbols_.size(); }
  const SymbolSpec& spec(std::size_t index) const { return symbols_[index].spec; }
  // Index of the symbol, or size() for an unknown one.
  std::size_t find(std::string_view symbol) const;
  const Tick& last(std::size_t index) const { return symbols_[index].last; }
  // The index's latest ticks, the oldest first and last() last.
  const std::deque<Tick>& history(std::size_t index) const { return symbols_[index].past; }

  // Moves every index one step forward; the new ticks carry `epoch`.
  void advance(std::int64_t epoch);
  // Moves one index one step forward.
  void advance(std::size_t index, std::int64_t epoch);
  // One index takes this tick as its latest, from a recording; its random walk is left as it was.
  void record(std::size_t index, const Tick& tick);
  // The next ticks of one index take these quotes, in order; the random walk goes on from the last.
  void script(std::size_t index, std::vector<double> quotes);

 private:
  struct State {
    SymbolSpec spec;
    std::mt19937_64 random;
    double price = 0;  // unrounded level of the walk
    Tick last;
    std::deque<Tick> past;  // ends with `last`
    std::deque<double> scripted;
  };
  std::vector<State> symbols_;
};

}  // namespace nalvor::sim
