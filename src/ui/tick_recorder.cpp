/*
 * Groups incoming ticks into batches, opening a new one wherever a gap comes before a tick, and
 * hands them to the store when the buffer is full, the timer fires or the recorder is destroyed. A
 * failed write leaves its mark in `lost_`, so the stored series shows the hole. Exceptions of the
 * store end here, and the first is logged.
 */
#include "ui/tick_recorder.h"

#include "platform/log.h"

namespace nalvor::ui {
namespace {

std::int64_t epochOf(platform::WallTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

TickRecorder::TickRecorder(platform::Clock& clock, std::shared_ptr<journal::TickStore> store,
                           int retentionDays)
    : clock_(clock),
      store_(std::move(store)),
      retentionDays_(retentionDays),
      batchTimer_(clock),
      pruneTimer_(clock) {
  if (!store_) return;
  prune();
  pruneTimer_.startRepeating(kPrunePeriod, [this] { prune(); });
}

TickRecorder::~TickRecorder() { flush(); }

void TickRecorder::take(const broker::FollowedTick& tick) {
  // A tick is kept by its second: one without a time cannot be.
  if (!store_ || !tick.epoch) return;
  // try_emplace leaves a known symbol's pip size as it is; `unseen` is true just for the symbol's
  // first tick in this run.
  auto [known, unseen] = pipSizes_.try_emplace(tick.symbol, journal::RecordedTick{}.pipSize);
  if (tick.pipSize) known->second = *tick.pipSize;
  const bool firstAfterGap = tick.first || lost_ || unseen;
  lost_ = false;
  if (buffer_.empty() || firstAfterGap) buffer_.push_back({{}, firstAfterGap});
  buffer_.back().ticks.push_back({tick.symbol, *tick.epoch, tick.quote, known->second});
  if (++count_ >= kBatchTicks) {
    flush();
  } else if (!batchTimer_.active()) {
    batchTimer_.start(kBatchPeriod, [this] { flush(); });
  }
}

void TickRecorder::flush() {
  batchTimer_.cancel();
  if (buffer_.empty()) return;
  // The buffer and its count are reset before the store is called, so a batch that fails is not
  // written again.
  auto batches = std::move(buffer_);
  buffer_.clear();
  count_ = 0;
  // After a batch that was lost, the next one starts after a gap.
  bool afterLoss = false;
  for (const auto& batch : batches) {
    try {
      store_->record(batch.ticks, batch.firstAfterGap || afterLoss);
      afterLoss = false;
    } catch (const std::exception& e) {
      failed("were not recorded", e);
      afterLoss = true;
    }
  }
  // If the last batch failed, no later one here can carry the mark, so the next tick taken does.
  lost_ = lost_ || afterLoss;
}

void TickRecorder::prune() {
  try {
    store_->prune(epochOf(clock_.wallNow()), retentionDays_);
  } catch (const std::exception& e) {
    failed("older than the retention were not removed", e);
  }
}

void TickRecorder::failed(const std::string& what, const std::exception& e) {
  if (failureLogged_) return;
  failureLogged_ = true;
  platform::logWarning("ticks " + what +
                       " (further failures of the tick store are not logged): " + e.what());
}

}  // namespace nalvor::ui
