// Build-time tool: compresses every file of a folder with Brotli and writes a C++ source that holds
// them as a table keyed by "/" + the file's path inside the folder.
//
//   embed_files <folder> <output.cpp> <namespace> <table name>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: embed_files <folder> <output.cpp> <namespace> <table name>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::cerr << "embed_files: no files in " << folder << "\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated at build time by embed_files; do not edit.\n"
      << "#include \"host/embedded_file.h\"\n\nnamespace " << argv[3] << " {\nnamespace {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string packed = compress(readAll(files[i]));
    out << "constexpr unsigned char kData" << i << "[] = {";
    for (size_t b = 0; b < packed.size(); ++b) {
      if (b % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ",";
    }
    out << "};\n";
  }
  out << "constexpr nalvor::host::EmbeddedFile kTable[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string key = "/" + fs::relative(files[i], folder).generic_string();
    out << "    {\"" << key << "\", kData" << i << ", sizeof kData" << i << "},\n";
  }
  out << "};\n}  // namespace\n\nstd::span<const nalvor::host::EmbeddedFile> " << argv[4]
      << "() { return kTable; }\n\n}  // namespace " << argv[3] << "\n";

  const std::string text = out.str();
  if (fs::exists(argv[2]) && readAll(argv[2]) == text) return 0;  // keep the timestamp: no rebuild
  std::ofstream(argv[2], std::ios::binary) << text;
  return 0;
}
