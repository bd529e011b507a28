// The program's entry: the start-up sequence of the host, in order, and its exit codes.
#include <cstring>
#include <filesystem>
#include <iostream>

#include "app/core.h"
#include "app/program.h"
#include "host/startup.h"
#include "host/web_view_host.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/web_view_backend.h"
#include "platform/xdg.h"

namespace {

using nalvor::host::FatalStop;
using nalvor::host::kExitFatal;

int fatal(const std::string& message) {
  std::cerr << message << std::endl;
  return kExitFatal;
}

bool automationRequested(int argc, char** argv) {
#ifdef NALVOR_AUTOMATION
  return argc == 2 && std::strcmp(argv[1], "--automation") == 0;
#else
  // The program reads no argument of its own.
  (void)argc;
  (void)argv;
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nalvor;
  const bool automation = automationRequested(argc, argv);
  app::Program program;

  // The broker this build trades with; the practice build opens its market here.
  try {
    program.openBroker();
  } catch (const std::exception& e) {
    return fatal(std::string("opening the practice market failed: ") + e.what());
  }

  // The TLS client profile, before any other work that could reach the network.
  try {
    program.installTlsProfile();
  } catch (const std::exception& e) {
    return fatal(std::string("installing the TLS provider failed: ") + e.what());
  }

  // The outbound HTTPS facility; it makes its client on the core thread when first used.
  program.registerHttpFacility();

  // The start-up hook: nothing to do.
  auto startupHook = [] {};

  // The configuration record, built on its own thread with an 8 MiB stack.
  host::HostConfiguration config{{}, {}, {}, host::DocumentStore({})};
  try {
    config = host::buildConfigurationOnItsThread([] { return app::Program::configuration(); });
  } catch (const FatalStop& stop) {
    return fatal(stop.message);
  }

  // The application: the window system, the folders, the core's event loop.
  auto backend = platform::createWebViewBackend();
  if (!backend->initialiseToolkit()) {
    return fatal("building the application failed: no display could be opened");
  }
  const auto dirs = platform::appDirs(program.identifier());
  platform::startFileLog(dirs.state / "nalvor.log");
  app::Core core;
  host::WebViewHost shell(
      config, host::windowIcons(), std::move(backend),
      {dirs.data / "webview", dirs.cache / "webview"}, automation,
      [&core](host::BridgeCall call, std::function<void(bool, std::string)> reply) {
        core.call(std::move(call), std::move(reply));
      });

  // Set up the window and its web view, run the hook, then run the event loop.
  try {
    shell.open();
    startupHook();
  } catch (const platform::WebViewMissing& missing) {
    // A backend whose system has a dialog of its own for this (WebView2's) has shown it already.
    if (!missing.remedy.empty())
      shell.showErrorDialog(missing.remedy + "\n\n(" + missing.what + ")");
    return fatal("Failed to setup app: " + missing.what);
  } catch (const std::exception& e) {
    return fatal(std::string("Failed to setup app: ") + e.what());
  }
  try {
    core.start(
        [&](auto& io, auto& clock, auto changed) {
          return program.makeScreen(io, clock, dirs, std::move(changed));
        },
        shell);
  } catch (const std::exception& e) {
    return fatal(std::string("Failed to setup app: ") + e.what());
  }
  shell.run();

  // The window is closed: end the core, then the process.
  core.stop();
  return host::kExitClosed;
}
