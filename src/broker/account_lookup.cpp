#include "broker/account_lookup.h"

#include <algorithm>
#include <cctype>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/text.h"

namespace nalvor::broker {
namespace {

bool holdsControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

std::vector<std::pair<std::string, std::string>> credentialHeaders(const std::string& token,
                                                                   const std::string& appId) {
  if (holdsControlCharacter(token) || holdsControlCharacter(appId)) {
    throw Error("the token or the application ID holds a control character");
  }
  return {{"Authorization", "Bearer " + token}, {"Deriv-App-ID", appId}};
}

// A body read as JSON; a body that is not JSON fails with the reader's own text (which quotes the
// bytes it stopped at, made well-formed UTF-8 for the status line), and JSON null
// fails as well, because nothing can be read from it. The reader also fails outside its parse
// errors (a number too large for a double is out of range).
Json readBody(const std::string& body) {
  Json json;
  try {
    json = Json::parse(body);
  } catch (const Json::exception& e) {
    throw Error(validUtf8(e.what()));
  }
  if (json.is_null()) throw Error("unreadable answer: the body is JSON null");
  return json;
}

// A member of a value the way a loosely typed reader sees it: anything but an object has none.
const Json* memberOf(const Json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// Missing, null, false, zero and the empty text count as "nothing here".
bool isEmptyValue(const Json* value) {
  if (value == nullptr || value->is_null()) return true;
  if (value->is_boolean()) return !value->get<bool>();
  if (value->is_number()) return value->get<double>() == 0;
  if (value->is_string()) return value->get_ref<const std::string&>().empty();
  return false;
}

}  // namespace

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (byte < 0x80 && std::isalnum(byte) != 0) || c == '-' || c == '_' || c == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0f];
    }
  }
  return encoded;
}

platform::HttpRequest accountListRequest(const std::string& restBase, const std::string& token,
                                         const std::string& appId) {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = restBase + "/trading/v1/options/accounts?app_id=" + percentEncode(appId);
  request.headers = credentialHeaders(token, appId);
  request.headers.emplace_back("Content-Type", "application/json");
  return request;
}

platform::HttpRequest addressRequest(const std::string& restBase, const std::string& token,
                                     const std::string& appId, const std::string& accountId) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = restBase + "/trading/v1/options/accounts/" + percentEncode(accountId) + "/otp";
  request.headers = credentialHeaders(token, appId);
  return request;
}

std::string pickAccount(const std::string& body, const std::string& accountType) {
  auto json = readBody(body);
  const Json* data = memberOf(json, "data");
  if (isEmptyValue(data)) throw Error("NO_ACCOUNT");
  if (!data->is_array()) throw Error("unreadable answer: the account list is not a list");
  for (const auto& account : *data) {
    const Json* type = memberOf(account, "account_type");
    if (type == nullptr || !type->is_string() || *type != accountType) continue;
    const Json* id = memberOf(account, "account_id");
    if (id != nullptr && id->is_string()) return id->get<std::string>();
    if (id != nullptr && id->is_number_integer()) return id->dump();
    throw Error("unreadable answer: the account has no account_id");
  }
  throw Error("NO_ACCOUNT");
}

std::string readAddress(const std::string& body) {
  auto json = readBody(body);
  const Json* url = nullptr;
  if (const Json* data = memberOf(json, "data")) url = memberOf(*data, "url");
  if (isEmptyValue(url)) throw Error("NO_WS_URL");
  return url->is_string() ? url->get<std::string>() : url->dump();
}

bool isWssAddress(std::string_view url) {
  constexpr std::string_view kScheme = "wss://";
  if (url.size() <= kScheme.size()) return false;
  return std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace nalvor::broker
