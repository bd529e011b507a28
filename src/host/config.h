#pragma once
#include <set>
#include <string>

#include "host/document_store.h"
#include "nalvor/build_config.h"

namespace nalvor::host {

struct AppIdentity {
  std::string productName = build::kProductName;
  std::string version = build::kVersion;
  std::string identifier = build::kIdentifier;
};

struct MainWindowSettings {
  std::string label = "main";
  std::string title = std::string(build::kProductName) + " V " + build::kVersion;
  int innerWidth = 1024;
  int innerHeight = 768;
  bool resizable = true;
  bool developerTools = false;
};

// The operations the view may call through the bridge, for documents of the window `main` loaded
// from the app's own origin. Everything else is refused with a reason.
struct InterfaceGrant {
  std::string window = "main";
  std::string origin = "app://main";
  std::set<std::string, std::less<>> operations = {"ready", "intent"};
};

// Everything the host needs to open its window, built once at start-up.
struct HostConfiguration {
  AppIdentity identity;
  MainWindowSettings window;
  InterfaceGrant grant;
  DocumentStore documents;
};

}  // namespace nalvor::host
