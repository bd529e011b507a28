#pragma once
#include <string>
#include <string_view>

#include "platform/http.h"

namespace nalvor::broker {

// Percent-encodes everything but letters, digits, '-', '_' and '~'. Dots are encoded too, so an
// account id such as ".." can never become a dot segment of the path.
std::string percentEncode(std::string_view text);

// The account list request. Throws nalvor::Error, before any traffic, when the token or the
// application ID holds a control character that would end a header line.
platform::HttpRequest accountListRequest(const std::string& restBase, const std::string& token,
                                         const std::string& appId);

// The one-time WebSocket address request for one account.
platform::HttpRequest addressRequest(const std::string& restBase, const std::string& token,
                                     const std::string& appId, const std::string& accountId);

// The id of the first account of `accountType` in a good account list answer. Throws nalvor::Error
// with "NO_ACCOUNT", or with a reading error for a body that cannot be read as an account list.
std::string pickAccount(const std::string& body, const std::string& accountType);

// The WebSocket address of a good one-time address answer, as received. Throws nalvor::Error with
// "NO_WS_URL", or with a reading error for a body that is not JSON or is JSON null.
std::string readAddress(const std::string& body);

// Whether `url` is a wss address: nothing else is ever opened.
bool isWssAddress(std::string_view url);

}  // namespace nalvor::broker
