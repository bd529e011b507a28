// What recording ticks costs: the file a month of one one-second symbol takes (2 592 000 ticks),
// in bytes per tick; one batch written a second, as the recorder writes it; and the replay's reads
// over that month (its days, one day's ticks) and a day's prune. The quotes walk at random around
// 1 000 with two decimals, as a volatility index's do.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "journal/tick_store.h"

namespace {

using nalvor::journal::RecordedTick;
using nalvor::journal::TickStore;

constexpr std::int64_t kMonthTicks = 2592000;
constexpr std::int64_t kStart = 1797206400;  // 2026-12-14T00:00:00Z

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nalvor-ticks-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path file() const { return path_ / TickStore::kFileName; }

 private:
  std::filesystem::path path_;
};

// One second's quote after another, from a random walk in pips.
class Walk {
 public:
  RecordedTick next(std::int64_t epoch) {
    pips_ += step_(random_);
    return {"R_100", epoch, static_cast<double>(pips_) / 100, 2};
  }

 private:
  std::mt19937_64 random_{7};
  std::uniform_int_distribution<int> step_{-40, 40};
  std::int64_t pips_ = 100000;
};

// Writes `count` one-second ticks from `kStart` in batches of an hour.
void fill(TickStore& store, std::int64_t count) {
  Walk walk;
  std::vector<RecordedTick> batch;
  for (std::int64_t i = 0; i < count; ++i) {
    batch.push_back(walk.next(kStart + i));
    if (batch.size() == 3600 || i + 1 == count) {
      store.record(batch, i < 3600);
      batch.clear();
    }
  }
}

// The bytes the file holds once its write-ahead log is folded in.
std::uintmax_t settledSize(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_close(db);
  return std::filesystem::file_size(file);
}

void MonthOfOneSecondTicks(benchmark::State& state) {
  std::uintmax_t bytes = 0;
  double pruneSeconds = 0;
  for (auto _ : state) {
    Folder folder;
    {
      TickStore store(folder.file());
      fill(store, kMonthTicks);
    }
    state.PauseTiming();
    bytes = settledSize(folder.file());
    // The daily prune of a full month: its oldest day goes.
    {
      TickStore store(folder.file());
      const auto started = std::chrono::steady_clock::now();
      store.prune(kStart + 31 * 86400, 30);
      pruneSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    state.ResumeTiming();
  }
  state.counters["bytes_per_tick"] = static_cast<double>(bytes) / kMonthTicks;
  state.counters["month_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["prune_day_ms"] = pruneSeconds * 1000;
}
BENCHMARK(MonthOfOneSecondTicks)->Unit(benchmark::kSecond)->Iterations(1);

// One second's batch (one tick of a one-second symbol), into a file that already holds a day.
void BatchASecond(benchmark::State& state) {
  Folder folder;
  TickStore store(folder.file());
  fill(store, 86400);
  Walk walk;
  std::int64_t epoch = kStart + 86400;
  const auto perBatch = static_cast<std::size_t>(state.range(0));
  std::vector<RecordedTick> batch(perBatch);
  for (auto _ : state) {
    for (auto& tick : batch) tick = walk.next(epoch++);
    store.record(batch);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * perBatch));
}
BENCHMARK(BatchASecond)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

// The replay's reads over a month: the days to choose from, and one day's ticks.
void MonthReads(benchmark::State& state) {
  static Folder folder;
  static const auto store = [] {
    auto made = std::make_unique<TickStore>(folder.file());
    fill(*made, kMonthTicks);
    return made;
  }();
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(store->days(3600));
    } else {
      benchmark::DoNotOptimize(store->ticks("R_100", kStart + 10 * 86400, kStart + 11 * 86400));
    }
  }
}
BENCHMARK(MonthReads)->ArgName("oneDay")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
