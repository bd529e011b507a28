#pragma once
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "host/embedded_file.h"

namespace nalvor::host {

inline std::string pack(const std::string& bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table of embedded files built in the test, shaped like the ones generated at build time.
class PackedTable {
 public:
  void add(std::string path, const std::string& bytes, bool packed = true) {
    blobs_.push_back(packed ? pack(bytes) : bytes);
    paths_.push_back(std::move(path));
    table_.push_back({paths_.back(), reinterpret_cast<const unsigned char*>(blobs_.back().data()),
                      blobs_.back().size()});
  }
  const std::vector<EmbeddedFile>& entries() const { return table_; }

 private:
  std::deque<std::string> blobs_, paths_;
  std::vector<EmbeddedFile> table_;
};

}  // namespace nalvor::host
