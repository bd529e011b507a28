#pragma once
#include <string>

namespace nalvor::platform {

// Who the alerts come from, as the desktop shows them.
struct AlertIdentity {
  std::string name;          // the program's name, e.g. "Nalvor Software Practice"
  std::string desktopEntry;  // the build's identity: its desktop entry's name without ".desktop"
  std::string icon;          // the program's icon in the icon theme
};

}  // namespace nalvor::platform
