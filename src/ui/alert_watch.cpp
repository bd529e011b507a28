#include "ui/alert_watch.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace nalvor::ui {

std::optional<platform::DesktopAlert> desktopAlert(AlertEvent event, const AlertSettings& settings,
                                                   std::string_view status,
                                                   std::string_view accountType) {
  const bool notify = settings.notifies(event);
  const bool sound = settings.sounds(event);
  if (!notify && !sound) return std::nullopt;
  const auto& info = infoOf(event);
  std::string body(status);
  body += accountType == "real" ? "\nReal account" : "\nDemo account";
  return platform::DesktopAlert{.event = std::string(info.key),
                                .title = std::string(info.title),
                                .body = std::move(body),
                                .notify = notify,
                                .sound = sound ? std::string(info.sound) : std::string()};
}

AlertWatch::AlertWatch(platform::Clock& clock, platform::AlertSink* sink,
                       const AlertSettings& settings, std::function<AlertSnapshot()> look)
    : clock_(clock), sink_(sink), settings_(settings), look_(std::move(look)), recheck_(clock) {}

void AlertWatch::observe() {
  if (!sink_) return;
  const AlertSnapshot now = look_();
  for (AlertEvent event : rules_.observe(now, clock_.now())) {
    if (auto alert = desktopAlert(event, settings_, now.status, now.accountType)) {
      sink_->send(std::move(*alert));
    }
  }
  recheckAt(rules_.nextDeadline());
}

// One timer, at the next moment a rule could fire; moved only when that moment moves.
void AlertWatch::recheckAt(std::optional<platform::TimePoint> due) {
  if (due == recheckDue_) return;
  recheckDue_ = due;
  if (!due) {
    recheck_.cancel();
    return;
  }
  const auto delay = std::chrono::ceil<platform::Millis>(
      std::max(*due - clock_.now(), platform::TimePoint::duration{}));
  recheck_.start(delay, [this] {
    recheckDue_.reset();
    observe();
  });
}

}  // namespace nalvor::ui
