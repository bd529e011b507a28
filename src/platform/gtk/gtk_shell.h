#pragma once
#include <memory>

#include "platform/window_shell.h"

namespace nalvor::platform {

// The GTK + WebKitGTK window shell. Call gtk_init_check first.
std::unique_ptr<WindowShell> createGtkShell(const host::HostConfiguration& config,
                                            ShellPaths paths, ShellOptions options,
                                            ShellDelegate delegate);

// A modal error dialog titled "Error" with one OK button.
void showErrorDialog(const std::string& text);

}  // namespace nalvor::platform
