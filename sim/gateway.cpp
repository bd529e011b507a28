// The HTTP side of the broker: the REST calls and the WebSocket upgrade, with the gateway's
// authentication and error envelope.
#include <algorithm>
#include <chrono>

#include "sim/exchange.h"

namespace nalvor::sim {
namespace {

// Answers the broker's HTTP requests and decides whether a WebSocket upgrade may go ahead.
// handleRest takes a call first through any queued or random fault and otherwise to routeRest,
// then records the outcome. The two sides meet in otps_: an authenticated POST to an account's otp
// action stores a grant there through createOtp and returns an address containing the password,
// and authorizeUpgrade later takes that grant out and turns it into a verdict with the account,
// app id and token. Grants expire by the simulated clock now_, so advancing time between the two
// calls can invalidate one.
constexpr std::string_view kOptionsPrefix = "/trading/v1/options/";
constexpr std::string_view kAccountsPath = "/trading/v1/options/accounts";
constexpr std::string_view kWebSocketPrefix = "/trading/v1/options/ws/";

std::string lowerCase(std::string_view text) {
  std::string result(text);
  // The cast to unsigned char is needed because tolower has undefined behaviour for negative
  // values, which a plain char can hold for bytes above 127.
  for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Compares names without regard to case, as HTTP requires, and the first match wins when a header
// is repeated. A missing header and an empty one both give an empty view. The view points into the
// request, so it must not outlive it.
std::string_view header(const RestRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (lowerCase(key) == lowerCase(name)) return value;
  }
  return {};
}

// Both halves are views into the caller's string. "/a?b=1" gives "/a" and "b=1"; without a
// question mark the query is empty.
std::pair<std::string_view, std::string_view> splitTarget(std::string_view target) {
  auto question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  return {target.substr(0, question), target.substr(question + 1)};
}

// Walks the pairs between ampersands and returns the first whose name matches, so later duplicates
// are ignored. Values come back as written, with no percent-decoding; the passwords made by
// createOtp are letters and digits only and need none. A name without an equals sign yields an
// empty string, the same as an absent one.
std::string queryParameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      return equals == std::string_view::npos ? std::string()
                                              : std::string(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// Account ids look like "DOT90004580": a few capitals, then digits.
bool wellFormedAccountId(std::string_view id) {
  std::size_t letters = 0;
  while (letters < id.size() && id[letters] >= 'A' && id[letters] <= 'Z') ++letters;
  std::size_t digits = id.size() - letters;
  // For "DOT90004580" letters is 3 and digits is 8, which passes. The digit count is just the
  // remaining length, so the check below must still confirm that those characters are digits.
  if (letters < 2 || letters > 4 || digits < 1 || digits > 10) return false;
  return std::all_of(id.begin() + static_cast<std::ptrdiff_t>(letters), id.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Supplies the default code and message for forced and random failures. A status not listed here,
// such as 418, still gets a generic pair, so a test may force any number.
std::pair<std::string_view, std::string_view> statusError(int status) {
  switch (status) {
    case 400:
      return {"ValidationError", "Invalid request parameters"};
    case 401:
      return {"Unauthorized", "Invalid or missing authentication credentials"};
    case 403:
      return {"AccessDenied", "You do not have permission to access this resource"};
    case 404:
      return {"NotFound", "Resource not found"};
    case 429:
      return {"RateLimit", "Too many requests"};
    case 500:
      return {"InternalError", "Internal server error"};
    case 502:
      return {"BadGateway", "Bad gateway"};
    case 503:
      return {"ServiceUnavailable", "Service unavailable"};
    case 504:
      return {"GatewayTimeout", "Gateway timeout"};
    default:
      return {"Error", "Request failed"};
  }
}

}  // namespace

RestResponse Exchange::handleRest(const RestRequest& request) {
  auto [path, query] = splitTarget(request.target);
  RestResponse response;
  // Queued faults come before random ones, and each is used up by one call. In both cases
  // routeRest is skipped, so a failed call changes no account and issues no password.
  if (!restFaults_.empty()) {
    auto fault = std::move(restFaults_.front());
    restFaults_.pop_front();
    auto [code, message] = statusError(fault.status);
    response = {fault.status,
                fault.body.value_or(restError(fault.status, code, message, path, request.method)),
                fault.retryAfterSeconds};
  } else if (chance(chaos_.restFailureRate)) {
    static constexpr int kStatuses[] = {500, 502, 503, 504};
    int status = kStatuses[chaosRandom_() % 4];
    auto [code, message] = statusError(status);
    response = {status, restError(status, code, message, path, request.method)};
  } else {
    response = routeRest(request, path);
  }

  // Recorded after the answer is known, so that forced failures appear in the log with the status
  // the client saw. The oldest entry is dropped once the log exceeds frameLogLimit.
  RestCall call{request.method, request.target, request.headers, response.status, now_};
  restCalls_.push_back(std::move(call));
  if (restCalls_.size() > options_.frameLogLimit) restCalls_.pop_front();
  return response;
}

std::string Exchange::restError(int status, std::string_view code, std::string_view message,
                                std::string_view endpoint, std::string_view method) const {
  Doc body;
  body["errors"] = Doc::array({{{"status", status}, {"code", code}, {"message", message}}});
  body["meta"] = {{"endpoint", endpoint}, {"method", method}, {"timing", 0}};
  return body.dump();
}

RestResponse Exchange::routeRest(const RestRequest& request, std::string_view path) {
  // Real elapsed time, not the simulated clock: it feeds only the timing field of successful
  // replies, which can therefore differ between runs with the same seed.
  const auto started = std::chrono::steady_clock::now();
  const std::string& method = request.method;
  auto error = [&](int status, std::string_view code, std::string_view message,
                   std::string_view endpoint) {
    return RestResponse{status, restError(status, code, message, endpoint, method)};
  };
  auto success = [&](Doc data, std::string_view endpoint, int status = 200) {
    auto timing = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
    Doc body;
    body["data"] = std::move(data);
    body["meta"] = {{"endpoint", endpoint}, {"method", method}, {"timing", timing}};
    return RestResponse{status, body.dump()};
  };

  // Answered before the token check, so a health probe needs no credentials.
  if (path == "/v1/health") {
    if (method != "GET") return error(405, "MethodNotAllowed", "Method not allowed", path);
    return RestResponse{200, R"({"status":"ok"})"};
  }
  if (!path.starts_with(kOptionsPrefix)) return error(404, "NotFound", "Resource not found", path);

  // Authentication comes before routing: the gateway answers 401 whatever the path.
  std::string authorization = trim(header(request, "Authorization"));
  std::string token;
  // The scheme is matched in any case, but the token is cut from the original text because tokens
  // are case-sensitive. The 7 is the length of "bearer " with its space.
  if (lowerCase(authorization).starts_with("bearer ")) token = trim(authorization.substr(7));
  // Revocation overrides the accepted list, and it also applies when that list is empty and any
  // other non-empty token would pass.
  bool known = !token.empty() && !revokedTokens_.contains(token) &&
               (options_.tokens.empty() || std::find(options_.tokens.begin(), options_.tokens.end(),
                                                     token) != options_.tokens.end());
  if (!known) {
    return error(401, "Unauthorized", "Invalid or missing authentication credentials", path);
  }
  std::string appIdText = trim(header(request, "Deriv-App-ID"));
  if (appIdText.empty()) {
    return error(401, "Unauthorized", "Deriv-App-ID header is required for PAT tokens", path);
  }
  // An id that is not all digits, or has 16 or more of them, is let through as 0 rather than
  // refused. The limit of 15 digits keeps stoll within 64 bits, so it cannot throw here.
  std::int64_t appId = 0;
  if (std::all_of(appIdText.begin(), appIdText.end(),
                  [](char c) { return c >= '0' && c <= '9'; }) &&
      appIdText.size() < 16) {
    appId = std::stoll(appIdText);
  }

  if (path == kAccountsPath) {
    if (method != "GET") return error(405, "MethodNotAllowed", "Method not allowed", "/accounts");
    Doc data = Doc::array();
    // Iterates the configured list rather than the accounts_ map to keep the configured order, but
    // takes the balance from the live account, since the one in the spec is only the configured
    // figure.
    for (const auto& spec : options_.accounts) {
      const auto& account = accounts_.at(spec.accountId);
      data.push_back({{"account_id", spec.accountId},
                      {"account_type", spec.accountType},
                      {"balance", centsNumber(account.balance)},
                      {"currency", spec.currency},
                      {"group", spec.group},
                      {"status", spec.status}});
    }
    return success(std::move(data), "/accounts");
  }

  std::string_view rest = path.substr(kAccountsPath.size());
  if (!path.starts_with(kAccountsPath) || !rest.starts_with("/")) {
    return error(404, "NotFound", "Resource not found", path);
  }
  rest.remove_prefix(1);
  // "DOT90004580/otp" splits into the id and "otp". Only the first slash counts, so a further
  // segment stays in the action and ends in the 404 below.
  auto slash = rest.find('/');
  std::string_view accountId = rest.substr(0, slash);
  std::string_view action = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  std::string endpoint = "/accounts/" + std::string(accountId) + "/" + std::string(action);
  if (action != "otp" && action != "reset-demo-balance") {
    return error(404, "NotFound", "Resource not found", endpoint);
  }
  if (method != "POST") return error(405, "MethodNotAllowed", "Method not allowed", endpoint);
  // May be null, and the two actions report that differently: otp answers 400, the balance reset
  // 404.
  auto* account = findAccount(accountId);

  if (action == "otp") {
    if (!wellFormedAccountId(accountId) || !account) {
      return error(400, "ValidationError", "Invalid account ID format", endpoint);
    }
    std::string url = "wss://" + options_.host + ":" + std::to_string(options_.port) +
                      std::string(kWebSocketPrefix) + account->spec.accountType +
                      "?otp=" + createOtp(*account, appId, token);
    return success(Doc{{"url", url}}, endpoint);
  }

  if (!account) return error(404, "AccountNotFound", "Resource not found", endpoint);
  if (account->spec.accountType != "demo") {
    return error(400, "ValidationError", "Only demo accounts can have their balance reset",
                 endpoint);
  }
  // The balance is held in cents, so this is 10000.00, whatever starting balance the account was
  // configured with. It is set before sendBalance so that the update is sent after the change.
  account->balance = 1000000;
  sendBalance(account->spec.accountId);
  return RestResponse{200, ""};
}

std::string Exchange::createOtp(const Account& account, std::int64_t appId, std::string token) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The distribution includes both ends, hence size minus one: indexes 0 to 61 for the 62
  // characters. It draws from otpRandom_, a random_device, so passwords do not repeat with the
  // configured seed and do not disturb the chaosRandom_ sequence.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string otp;
  for (int i = 0; i < 32; ++i) otp.push_back(kAlphabet[pick(otpRandom_)]);
  otps_[otp] = Otp{account.spec.accountId, std::move(token), appId, now_ + options_.otpLifetimeMs};
  return otp;
}

UpgradeVerdict Exchange::authorizeUpgrade(std::string_view target) {
  auto refuse = [&](int status, std::string_view code, std::string_view message) {
    UpgradeVerdict verdict;
    verdict.status = status;
    Doc body;
    body["errors"] = Doc::array({{{"status", status}, {"code", code}, {"message", message}}});
    verdict.body = body.dump();
    return verdict;
  };
  // A queued refusal is served before the target is even parsed, so the client's one-time password
  // is not spent and can be used for another attempt.
  if (!upgradeRefusals_.empty()) {
    int status = upgradeRefusals_.front();
    upgradeRefusals_.pop_front();
    auto [code, message] = statusError(status);
    return refuse(status, code, message);
  }
  auto [path, query] = splitTarget(target);
  if (!path.starts_with(kWebSocketPrefix)) return refuse(404, "NotFound", "Resource not found");
  auto gateway = path.substr(kWebSocketPrefix.size());
  // The default verdict is already the right one: status 101 and an empty account id, which marks
  // the public feed. No password is looked at.
  if (gateway == "public") return UpgradeVerdict{};
  if (gateway != "demo" && gateway != "real") return refuse(404, "NotFound", "Resource not found");

  std::string otp = queryParameter(query, "otp");
  if (otp.empty()) return refuse(400, "ValidationError", "OTP parameter is required");
  auto it = otps_.find(otp);
  if (it == otps_.end()) return refuse(401, "Unauthorized", "Invalid or expired OTP token");
  // A one-time password is spent by its first use, whatever comes of it.
  Otp grant = it->second;
  // The grant was copied first because erasing invalidates the iterator. Erasing before the checks
  // means that even an attempt at the wrong gateway uses the password up.
  otps_.erase(it);
  const auto* account = findAccount(grant.accountId);
  // The expiry moment itself is already too late: with a lifetime of 120000, a password issued at
  // 1000 works at 120999 and is refused at 121000. The account type must also match the path, so a
  // demo password cannot open the real gateway.
  if (grant.expiresMs <= now_ || !account || account->spec.accountType != gateway) {
    return refuse(401, "Unauthorized", "Invalid or expired OTP token");
  }
  UpgradeVerdict verdict;
  verdict.accountId = grant.accountId;
  verdict.appId = grant.appId;
  verdict.token = grant.token;
  return verdict;
}

}  // namespace nalvor::sim
