// A stand-in for the desktop's notification service: owns org.freedesktop.Notifications on the
// session bus, answers as a notification server does, and appends each Notify call to a file as
// one JSON line. Prints "ready" once it owns the name.
//   notification_recorder <file> [--answer-after-ms N]
// With --answer-after-ms, each Notify is answered only after N ms: a service that hangs.
#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

struct Recorder {
  std::string file;
  guint answerAfterMs = 0;
  guint32 lastId = 0;
};

std::string hintText(GVariant* hints, const char* name) {
  GVariant* value = g_variant_lookup_value(hints, name, G_VARIANT_TYPE_STRING);
  if (!value) return "";
  std::string text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return text;
}

void record(Recorder& recorder, GVariant* parameters) {
  const char *app, *icon, *summary, *body;
  guint32 replaces;
  GVariant *actions, *hints;
  gint32 timeout;
  g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                &actions, &hints, &timeout);
  const nlohmann::json line = {{"app_name", app},
                               {"app_icon", icon},
                               {"summary", summary},
                               {"body", body},
                               {"desktop_entry", hintText(hints, "desktop-entry")}};
  g_variant_unref(actions);
  g_variant_unref(hints);
  std::ofstream(recorder.file, std::ios::app) << line.dump() << std::endl;
}

void answerNotify(GDBusMethodInvocation* invocation, guint32 id) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& recorder = *static_cast<Recorder*>(data);
  if (std::strcmp(method, "Notify") == 0) {
    record(recorder, parameters);
    const guint32 id = ++recorder.lastId;
    if (recorder.answerAfterMs == 0) return answerNotify(invocation, id);
    struct Late {
      GDBusMethodInvocation* invocation;
      guint32 id;
    };
    g_timeout_add_once(
        recorder.answerAfterMs,
        [](gpointer late) {
          auto* answer = static_cast<Late*>(late);
          answerNotify(answer->invocation, answer->id);
          delete answer;
        },
        new Late{invocation, id});
  } else if (std::strcmp(method, "GetCapabilities") == 0) {
    const char* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "notification_recorder", "nalvor", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--answer-after-ms") == 0)) {
    std::cerr << "usage: notification_recorder <file> [--answer-after-ms N]" << std::endl;
    return 2;
  }
  Recorder recorder{argv[1], argc == 4 ? static_cast<guint>(std::atoi(argv[3])) : 0u};
  static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
  struct Owner {
    Recorder* recorder;
    GDBusNodeInfo* node;
    GMainLoop* loop;
  } owner{&recorder, g_dbus_node_info_new_for_xml(kInterface, nullptr),
          g_main_loop_new(nullptr, false)};

  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* connection, const char*, gpointer data) {
        auto& o = *static_cast<Owner*>(data);
        g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                          o.node->interfaces[0], &vtable, o.recorder, nullptr,
                                          nullptr);
      },
      [](GDBusConnection*, const char*, gpointer) { std::cout << "ready" << std::endl; },
      [](GDBusConnection*, const char*, gpointer data) {
        std::cerr << "notification_recorder: the name is not ours" << std::endl;
        g_main_loop_quit(static_cast<Owner*>(data)->loop);
      },
      &owner, nullptr);
  g_main_loop_run(owner.loop);
  return 1;
}
