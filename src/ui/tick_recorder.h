#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "broker/broker_client.h"
#include "journal/tick_store.h"
#include "platform/clock.h"

namespace nalvor::ui {

// Keeps every tick of the followed symbol in the tick store, for replays. Ticks are buffered and
// written as one batch a second after the first of them came, sooner once the buffer holds
// `kBatchTicks`, and what is left when the recorder ends. The first tick of a symbol in this run,
// and each tick the feed marks as the first after a renewed stream, is stored as the end of a gap.
// The store is pruned by the retention when the recorder starts and once a day after.
//
// A store that cannot be written never disturbs trading: the first failure is logged, the batch
// is dropped, the next tick is stored as the end of a gap, and recording goes on. Without a store
// (the file could not be opened) the recorder does nothing. On the core's event loop only.
class TickRecorder {
 public:
  static constexpr std::size_t kBatchTicks = 500;
  static constexpr platform::Millis kBatchPeriod{1000};
  static constexpr platform::Millis kPrunePeriod = std::chrono::hours(24);

  TickRecorder(platform::Clock& clock, std::shared_ptr<journal::TickStore> store,
               int retentionDays);
  ~TickRecorder();
  TickRecorder(const TickRecorder&) = delete;
  TickRecorder& operator=(const TickRecorder&) = delete;

  void take(const broker::FollowedTick& tick);
  // Writes what is buffered now.
  void flush();
  // Applies from the next prune on.
  void setRetentionDays(int days) { retentionDays_ = days; }
  std::size_t buffered() const { return count_; }

 private:
  // Ticks written in one call of the store: the first of them may end a gap.
  struct Batch {
    std::vector<journal::RecordedTick> ticks;
    bool firstAfterGap = false;
  };
  void prune();
  void failed(const std::string& what, const std::exception& e);

  platform::Clock& clock_;
  std::shared_ptr<journal::TickStore> store_;
  int retentionDays_;
  platform::Timer batchTimer_;
  platform::Timer pruneTimer_;
  std::vector<Batch> buffer_;
  std::size_t count_ = 0;
  // The symbols recorded in this run, with the pip size each last gave, for a tick that gives
  // none.
  std::map<std::string, int> pipSizes_;
  // A batch was lost: the next tick ends a gap.
  bool lost_ = false;
  bool failureLogged_ = false;
};

}  // namespace nalvor::ui
