#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/tick_store.h"
#include "platform/system.h"
#include "sim/market.h"

namespace nalvor::replay::testing {

// A new, empty folder under the system's temporary folder, its name starting with `prefix`.
inline std::filesystem::path freshFolder(const std::string& prefix) {
  unsigned char bytes[8];
  platform::randomBytes(bytes, sizeof bytes);
  std::string name = prefix;
  for (unsigned char byte : bytes) name += "0123456789abcdef"[byte & 0xf];
  auto folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(folder);
  return folder;
}

// The first tick's epoch of the recordings below: 2027-01-01T09:00:00Z.
inline constexpr std::int64_t kFirstEpoch = 1798794000;

// `count` ticks of a one-second index one second apart, drawn from the simulator's model of it,
// the same for the same seed.
inline std::vector<journal::RecordedTick> recording(std::size_t count, std::uint64_t seed,
                                                    const std::string& symbol = "1HZ100V") {
  std::vector<sim::SymbolSpec> specs;
  for (const auto& spec : sim::syntheticIndices()) {
    if (spec.symbol == symbol) specs.push_back(spec);
  }
  sim::Market market(specs, seed, kFirstEpoch);
  std::vector<journal::RecordedTick> ticks;
  for (std::size_t i = 0; i < count; ++i) {
    auto epoch = kFirstEpoch + static_cast<std::int64_t>(i);
    market.advance(0, epoch);
    ticks.push_back({symbol, epoch, market.last(0).quote, specs.front().decimals});
  }
  return ticks;
}

}  // namespace nalvor::replay::testing
