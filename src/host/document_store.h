#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/embedded_file.h"

namespace nalvor::host {

struct ServedDocument {
  std::string bytes;
  std::string contentType;
};

// The interface documents (entry document, script module, stylesheet), stored compressed inside the
// executable and expanded again on every request; nothing is cached.
class DocumentStore {
 public:
  explicit DocumentStore(std::span<const EmbeddedFile> table) : table_(table) {}

  // The built-in documents of this program (needs the generated nalvor_documents library).
  static DocumentStore builtIn();

  // Chooses the document for a request path: drop one trailing "/", percent-decode, then try the
  // name, the name + ".html", the name + "/index.html" and finally "index.html". An entry that
  // does not expand cleanly counts as not found.
  std::optional<ServedDocument> serve(std::string_view requestPath) const;

  std::span<const EmbeddedFile> entries() const { return table_; }

 private:
  std::optional<std::string> expand(std::string_view storedPath) const;
  std::span<const EmbeddedFile> table_;
};

// The tables generated at build time: the built view, and the window icon in its sizes.
std::span<const EmbeddedFile> builtInDocuments();
std::span<const EmbeddedFile> windowIcons();

inline DocumentStore DocumentStore::builtIn() { return DocumentStore(builtInDocuments()); }

// Percent-decodes a path; a malformed escape is kept as written.
std::string percentDecode(std::string_view text);

// Content type by the file extension of the request path.
std::string contentTypeFor(std::string_view path);

// Expands Brotli data into a buffer that starts at the stored size and grows as needed.
std::optional<std::string> brotliExpand(const unsigned char* data, std::size_t size);

}  // namespace nalvor::host
