#pragma once
// One HTTP(S) exchange over libcurl, standing in for the system HTTP library.
//
// The caller builds the whole request (verb, URL, header lines, body) and gets back the status, the
// reply's header lines and its body. Policy is fixed here: certificates and host names are always
// verified, redirects are never followed, only the proxy given is used (never one from the
// environment), and credentials are sent only with the scheme the caller chose.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Authentication schemes, numbered as the reply's offered-scheme bits.
constexpr uint32_t HttpAuthBasic = 1;
constexpr uint32_t HttpAuthNtlm = 2;
constexpr uint32_t HttpAuthPassport = 4;
constexpr uint32_t HttpAuthDigest = 8;
constexpr uint32_t HttpAuthNegotiate = 0x10;

struct HttpCredentials {
  uint32_t scheme = 0;  // 0: send none
  std::string user;
  std::string password;
};

struct HttpRequest {
  std::string verb = "GET";
  std::string url;                   // "http://host[:port]/path" or "https://..."
  std::vector<std::string> headers;  // "Name: value" lines without line breaks
  std::string body;
  std::string userAgent;
  std::string proxy;        // "host:port"; empty: direct connection
  std::string proxyBypass;  // comma-separated host list
  HttpCredentials server;
  HttpCredentials proxyAuth;
  long timeoutSeconds = 60;
};

struct HttpReply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last reply received
  std::string body;
};

// Adds one header line of a reply as the transport hands it over ("Name: value\r\n"); a status line
// starts the headers of another reply (after an authentication round trip) and drops the earlier ones.
void HttpAddHeaderLine(HttpReply& reply, std::string_view line);

// Performs the exchange. False when no reply arrived (connection, TLS, timeout); errorCode and
// errorText then tell why (errorCode is the transport's own number, never 0).
bool HttpPerform(const HttpRequest& request, HttpReply& reply, int& errorCode, std::string& errorText);

// The value of the first header of that name (ignoring case), empty when none.
std::string HttpHeaderValue(const HttpReply& reply, const std::string& name);

// The schemes offered by the reply's "WWW-Authenticate" (or, with proxy, "Proxy-Authenticate")
// headers as a set of HttpAuth* bits.
uint32_t HttpOfferedSchemes(const HttpReply& reply, bool proxy);

}  // namespace platform
