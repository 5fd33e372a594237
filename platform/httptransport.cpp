/*
 * Performs one HTTP request with libcurl and gathers the answer in an HttpReply, then offers
 * look-ups in its headers. HttpPerform uses a new handle for each call, so no connection or login
 * carries over; the callbacks fill the reply while the transfer runs, and the status is added at
 * the end. Its result only says whether an exchange took place: a 404 or 401 still returns true,
 * and the caller judges the status, with HttpOfferedSchemes telling which logins the server or
 * proxy proposes.
 */
#include "platform/httptransport.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace platform {
namespace {

std::once_flag gCurlInit;

// Compares without regard to case, as header names and scheme names require. The casts matter
// because std::tolower is undefined for negative char values.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string Trimmed(const std::string& s) {
  size_t first = 0, last = s.size();
  while (first < last && std::isspace(static_cast<unsigned char>(s[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(s[last - 1]))) --last;
  return s.substr(first, last - first);
}

// curl treats a return value other than the number of bytes it passed as an error and aborts the
// transfer. A body arrives in several pieces, hence the append.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  static_cast<HttpReply*>(user)->body.append(data, size * count);
  return size * count;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  HttpAddHeaderLine(*static_cast<HttpReply*>(user), std::string_view(data, size * count));
  return size * count;
}

// Expects a single scheme. Others, and combinations of bits, give 0, and HttpPerform then sends no
// credentials.
long CurlAuth(uint32_t scheme) {
  switch (scheme) {
    case HttpAuthBasic: return CURLAUTH_BASIC;
    case HttpAuthDigest: return CURLAUTH_DIGEST;
    default: return 0;
  }
}

struct CurlHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
};

}  // namespace

void HttpAddHeaderLine(HttpReply& reply, std::string_view text) {
  const std::string line(text);
  // A status line starts a new header block. One call can bring several, for example a proxy's
  // answer to CONNECT or the 401 that precedes a Digest login, and only the last block is kept.
  if (line.rfind("HTTP/", 0) == 0) {
    reply.headers.clear();
    return;
  }
  const size_t colon = line.find(':');
  if (colon != std::string::npos)
    reply.headers.emplace_back(Trimmed(line.substr(0, colon)), Trimmed(line.substr(colon + 1)));
}

bool HttpPerform(const HttpRequest& request, HttpReply& reply, int& errorCode, std::string& errorText) {
  // curl's global set-up must happen once before any handle is made, and call_once holds back
  // other threads until it is done.
  std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  reply = HttpReply{};
  errorCode = 0;
  errorText.clear();
  CurlHandle curl;
  if (!curl.handle) {
    errorCode = CURLE_FAILED_INIT;
    errorText = curl_easy_strerror(CURLE_FAILED_INIT);
    return false;
  }
  CURL* h = curl.handle;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A redirect is handed to the caller as an ordinary reply with its 3xx status and Location
  // header.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeoutSeconds);
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
  // An empty proxy text switches off curl's own look-up in the environment.
  curl_easy_setopt(h, CURLOPT_PROXY, request.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, request.proxyBypass.c_str());
  if (request.verb == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    // curl does not copy this data, so request.body must stay unchanged until the transfer ends.
    // The explicit size on the next line allows zero bytes in the body; without it curl would
    // measure up to the first one.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  for (const std::string& line : request.headers) curl.headers = curl_slist_append(curl.headers, line.c_str());
  // curl would otherwise announce "Expect: 100-continue" for large bodies and wait for the answer.
  curl.headers = curl_slist_append(curl.headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
  if (long auth = CurlAuth(request.server.scheme)) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, auth);
    curl_easy_setopt(h, CURLOPT_USERNAME, request.server.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.server.password.c_str());
  }
  if (long auth = CurlAuth(request.proxyAuth.scheme); auth && !request.proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, auth);
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxyAuth.user.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxyAuth.password.c_str());
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
  CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    errorCode = static_cast<int>(result);
    errorText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
    // Drops whatever arrived before the failure, so a caller never sees half a body.
    reply = HttpReply{};
    return false;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  return true;
}

std::string HttpHeaderValue(const HttpReply& reply, const std::string& name) {
  for (const auto& [key, value] : reply.headers)
    if (SameText(key, name)) return value;
  return {};
}

uint32_t HttpOfferedSchemes(const HttpReply& reply, bool proxy) {
  static const std::pair<const char*, uint32_t> kSchemes[] = {{"Basic", HttpAuthBasic},
                                                              {"NTLM", HttpAuthNtlm},
                                                              {"Passport1.4", HttpAuthPassport},
                                                              {"Digest", HttpAuthDigest},
                                                              {"Negotiate", HttpAuthNegotiate}};
  const std::string headerName = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
  uint32_t offered = 0;
  for (const auto& [key, value] : reply.headers) {
    if (!SameText(key, headerName)) continue;
    // The scheme is the text before the first space: "Digest realm=..." gives "Digest", and a bare
    // "NTLM" is taken whole because find returns npos. Several headers add up their bits, and
    // unknown schemes add none.
    std::string scheme = value.substr(0, value.find(' '));
    for (const auto& [text, bit] : kSchemes)
      if (SameText(scheme, text)) offered |= bit;
  }
  return offered;
}

}  // namespace platform
