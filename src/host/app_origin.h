#pragma once
#include <string>
#include <string_view>

#include "host/config.h"
#include "platform/web_view_backend.h"

namespace nalvor::host {

// The documents need nothing but their own origin; the policy keeps the view off the network even
// if a document were ever tampered with. The bytes are served exactly as stored.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; "
    "font-src 'self'; connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// The scheme of the app's origin ("app" for "app://main").
std::string schemeOf(const InterfaceGrant& grant);

// Answers a request of the app's scheme: the document for `path` with its content type, the
// content-security policy and the origin allowed to read it; a refusal for another origin or when
// no document fits.
platform::SchemeResponse serveAppRequest(const DocumentStore& documents,
                                         const InterfaceGrant& grant, std::string_view uri,
                                         std::string_view path);

// The view stays on the app's own origin, in its one window.
bool navigationAllowed(std::string_view uri, bool newWindow, const InterfaceGrant& grant);

}  // namespace nalvor::host
