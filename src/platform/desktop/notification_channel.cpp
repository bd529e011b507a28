#include "platform/desktop/notification_channel.h"

#include <libnotify/notify.h>

#include <memory>

namespace nalvor::platform {
namespace {

// A service that reads markup in bodies would take a status text's "<" or "&" for markup.
bool readsMarkup() {
  GList* caps = notify_get_server_caps();
  const bool markup =
      g_list_find_custom(caps, "body-markup", [](const void* cap, const void* name) {
        return g_strcmp0(static_cast<const char*>(cap), static_cast<const char*>(name));
      }) != nullptr;
  g_list_free_full(caps, g_free);
  return markup;
}

std::string bodyFor(const std::string& text) {
  if (!readsMarkup()) return text;
  std::unique_ptr<char, decltype(&g_free)> escaped(g_markup_escape_text(text.c_str(), -1), g_free);
  return escaped.get();
}

}  // namespace

NotificationChannel::NotificationChannel(AlertIdentity identity) : identity_(std::move(identity)) {
  notify_init(identity_.name.c_str());
}

NotificationChannel::~NotificationChannel() { notify_uninit(); }

void NotificationChannel::show(const DesktopAlert& alert) {
  std::unique_ptr<NotifyNotification, decltype(&g_object_unref)> notification(
      notify_notification_new(alert.title.c_str(), bodyFor(alert.body).c_str(),
                              identity_.icon.c_str()),
      g_object_unref);
  // The desktop files the notification under the program's own entry and icon.
  notify_notification_set_hint_string(notification.get(), "desktop-entry",
                                      identity_.desktopEntry.c_str());
  GError* error = nullptr;
  if (notify_notification_show(notification.get(), &error)) {
    health_.worked();
    return;
  }
  health_.failed(error ? error->message : "the notification service did not answer");
  g_clear_error(&error);
  // libnotify keeps talking to the service it first found, by its address on the bus: a service
  // that restarted would never be reached again. Starting afresh looks the service up anew.
  notify_uninit();
  notify_init(identity_.name.c_str());
}

}  // namespace nalvor::platform
