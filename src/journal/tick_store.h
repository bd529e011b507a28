#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace nalvor::journal {

// One tick as the broker streamed it.
struct RecordedTick {
  std::string symbol;
  std::int64_t epoch = 0;  // seconds
  double quote = 0;
  int pipSize = 2;  // the quote's count of decimals

  friend bool operator==(const RecordedTick&, const RecordedTick&) = default;
};

// A stretch of time in which ticks of a symbol may have been missed (the connection was lost, or
// the program was not running): from the last tick recorded before it to the first one after.
struct TickGap {
  std::string symbol;
  std::int64_t fromEpoch = 0;
  std::int64_t toEpoch = 0;

  friend bool operator==(const TickGap&, const TickGap&) = default;
};

// A local day of one symbol that holds recorded ticks, for the replay's choice of a period.
struct RecordedDay {
  std::string symbol;
  std::int64_t startEpoch = 0;  // local midnight
  std::int64_t ticks = 0;
  int gaps = 0;

  friend bool operator==(const RecordedDay&, const RecordedDay&) = default;
};

// The ticks the terminal received, kept for replays in an SQLite file of their own beside the
// journal (never mixed with the contracts), readable by its owner only. Each batch is one
// transaction. Every call throws nalvor::Error with SQLite's reason when the file cannot be read
// or written. Used on the core's event loop only.
class TickStore {
 public:
  static constexpr const char* kFileName = "ticks.sqlite3";
  static constexpr int kDefaultRetentionDays = 30;

  explicit TickStore(const std::filesystem::path& file);
  ~TickStore();
  TickStore(const TickStore&) = delete;
  TickStore& operator=(const TickStore&) = delete;

  // Stores a batch in one transaction, whole or not at all; a tick already stored (same symbol and
  // epoch) stays as it was. `firstAfterGap` marks the batch's first tick as the first after a gap:
  // ticks of its symbol may have been missed between the last one stored and it, and that gap is
  // kept (none when nothing was stored before it, or when it was stored already). Quotes read back
  // exactly; one that is not a number fails the batch.
  void record(const std::vector<RecordedTick>& ticks, bool firstAfterGap = false);
  // The symbol's ticks with from <= epoch < to, oldest first.
  std::vector<RecordedTick> ticks(const std::string& symbol, std::int64_t fromEpoch,
                                  std::int64_t toEpoch);
  // The symbol's gaps that reach into from <= epoch < to, oldest first.
  std::vector<TickGap> gaps(const std::string& symbol, std::int64_t fromEpoch,
                            std::int64_t toEpoch);
  // The days that hold ticks, newest first (symbols of one day in order of their code);
  // `utcOffsetSeconds` places local midnight. A day counts each gap that reaches into it.
  std::vector<RecordedDay> days(std::int64_t utcOffsetSeconds);
  // Removes ticks, and gaps ending, more than `retentionDays` (at least 1) before `nowEpoch`.
  void prune(std::int64_t nowEpoch, int retentionDays);

 private:
  struct Statements;
  std::int64_t symbolId(const std::string& symbol);

  sqlite3* db_ = nullptr;
  std::unique_ptr<Statements> statements_;
};

}  // namespace nalvor::journal
