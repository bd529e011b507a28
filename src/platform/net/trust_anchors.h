#pragma once
#include <string_view>

namespace nalvor::net {

// The trust anchors compiled into the program: the Mozilla set, plus the build's extra anchor when
// one was given. PEM text, generated at build time.
std::string_view builtInTrustAnchorsPem();

}  // namespace nalvor::net
