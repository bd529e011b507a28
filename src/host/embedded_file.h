#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace nalvor::host {

// One file stored inside the executable, compressed with Brotli (RFC 7932); the expanded form is
// not stored.
struct EmbeddedFile {
  std::string_view path;  // the request path, with its leading "/"
  const unsigned char* data;
  std::size_t size;
};

}  // namespace nalvor::host
