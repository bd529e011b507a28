#include "host/app_origin.h"

#include "host/bridge.h"

namespace nalvor::host {

using platform::SchemeResponse;

std::string schemeOf(const InterfaceGrant& grant) {
  return grant.origin.substr(0, grant.origin.find("://"));
}

SchemeResponse serveAppRequest(const DocumentStore& documents, const InterfaceGrant& grant,
                               std::string_view uri, std::string_view path) {
  if (originOf(uri) != grant.origin) {
    return {SchemeResponse::Outcome::forbidden, "not served", {}, {}, {}};
  }
  auto document = documents.serve(path);
  if (!document) return {SchemeResponse::Outcome::notFound, "no document", {}, {}, {}};
  return {SchemeResponse::Outcome::served,
          {},
          std::move(document->bytes),
          std::move(document->contentType),
          {{"Content-Security-Policy", std::string(kContentSecurityPolicy)},
           {"Access-Control-Allow-Origin", grant.origin}}};
}

bool navigationAllowed(std::string_view uri, bool newWindow, const InterfaceGrant& grant) {
  return !newWindow && originOf(uri) == grant.origin;
}

}  // namespace nalvor::host
