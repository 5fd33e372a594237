/*
 * Checks the TWinHttp client and its text helpers: first the pure functions that split addresses,
 * decode entities, choose an authentication scheme and extract XML, then whole exchanges over
 * loopback sockets. The exchange tests give a TScriptedServer a handler that maps a request to a
 * reply, point a client at its port, make a call and then examine both the client's state and the
 * raw requests the server recorded. The TLS test builds its own listener and certificate instead.
 * The UTF-8 switch, the redirect opener and the proxy environment variables outlive a client
 * object, so tests that change them also carry the steps to set them back.
 */
#include "report/qelwinhttp.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/socket.h"
#include "tests/report/http_peer.h"
#include "report/qelcrypt.h"

namespace {

using qel::AStr;
using qel::TWinHttp;
using qel::WStr;
using qeltest::BodyOf;
using qeltest::HeaderOf;
using qeltest::Reply;
using qeltest::TScriptedServer;

WStr W(const std::string& s) { return qel::Utf8ToWideStr(s); }

// The constructor takes the password before the user, the reverse of this helper's order, so the
// two must stay crossed in the call below. The 0 is the explicit port; it leaves the port written
// in Server in force.
TWinHttp Client(const std::string& Server, const std::string& HttpUser = "", const std::string& HttpPassword = "",
                bool IgnoreRedirect = false, bool Ssl = false) {
  return TWinHttp(W(Server), nullptr, u"", u"", u"", u"", u"", u"", W(HttpPassword), W(HttpUser), IgnoreRedirect,
                  0, Ssl);
}

// Port 0 stands for "not given". An https scheme without a port leaves it at 0 instead of filling
// in a default, and an explicit port beats the one in the text, which is still removed from the
// server name.
TEST(WinHttpServerText, SplitsSchemeHostPortAndPath) {
  struct Case {
    const char* text;
    // Explicit port handed to the constructor, where 0 lets the text decide.
    uint32_t port;
    const char* server;
    uint32_t wantPort;
    const char* url;
  } cases[] = {
      {"http://bugs.example.org:8080/report/upload.php", 0, "bugs.example.org", 8080, "/report/upload.php"},
      {"bugs.example.org", 0, "bugs.example.org", 0, ""},
      {"https://bugs.example.org/a/b?c=1", 0, "bugs.example.org", 0, "/a/b?c=1"},
      {"bugs.example.org:8080/x", 99, "bugs.example.org", 99, "/x"},      // the explicit port wins
      {"bugs.example.org:abc/x", 0, "bugs.example.org:abc", 0, "/x"},     // not a port: left alone
      {"http://h:70000/", 0, "h", 70000 & 0xFFFF, "/"},                   // kept to 16 bits
  };
  for (const Case& c : cases) {
    TWinHttp http = TWinHttp(W(c.text), nullptr, u"", u"", u"", u"", u"", u"", u"", u"", false, c.port, false);
    EXPECT_EQ(c.server, http.Server()) << c.text;
    EXPECT_EQ(c.wantPort, http.Port()) << c.text;
    EXPECT_EQ(c.url, http.Url()) << c.text;
  }
}

// Decoded output must not be scanned again: "&amp;lt;" becomes "&lt;", and a second pass would
// wrongly turn that into "<". Unknown names, a lone "&" and an entity without its semicolon come
// through unchanged.
TEST(WinHttpText, EntitiesAreDecodedInOnePass) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a &amp;lt; b", "a &lt; b"},
      {"&quot;x&apos; &lt;t&gt; &amp;&amp;", "\"x' <t> &&"},
      {"&amp;quot;", "&quot;"},
      {"&unknown; & &am", "&unknown; & &am"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, qel::DecodeXmlEntities(c.in)) << c.in;
}

// Three outcomes are covered for a header word: ASCII stays as it is, text that fits Latin-1 goes
// out as single bytes, and the rest becomes a UTF-8 base64 encoded word.
TEST(WinHttpText, HeaderWordsAndSchemes) {
  EXPECT_EQ("report.zip", qel::EncodeHeaderWord(u"report.zip"));
  // The literal is split because a hex escape takes as many hex digits as follow, so "\xDFe" would
  // be read as one oversized character.
  EXPECT_EQ("Gr\xFC\xDF" "e", qel::EncodeHeaderWord(u"Grüße"));
  // The two characters are six UTF-8 bytes, which give eight base64 digits and no padding.
  EXPECT_EQ("=?UTF-8?B?5pel5pys?=", qel::EncodeHeaderWord(u"日本"));
  // A quote or a line break would end the quoted value or the header: such names go encoded.
  EXPECT_EQ("=?UTF-8?B?YSJiLnR4dA==?=", qel::EncodeHeaderWord(u"a\"b.txt"));
  EXPECT_EQ("=?UTF-8?B?eA0KWTogeg==?=", qel::EncodeHeaderWord(u"x\r\nY: z"));
  // With the switch on, even plain ASCII is encoded. It is process-wide and must be turned off
  // again, since the upload test expects a bare "report.zip" as file name.
  qel::SetHttpAlwaysUtf8(true);
  EXPECT_EQ("=?UTF-8?B?YQ==?=", qel::EncodeHeaderWord(u"a"));
  qel::SetHttpAlwaysUtf8(false);

  using namespace platform;
  struct Case {
    // Bit mask of the schemes a server offers; a picked value of 0 means that none is acceptable.
    uint32_t offered;
    bool secure;
    uint32_t picked;
  } cases[] = {
      {HttpAuthNegotiate | HttpAuthNtlm | HttpAuthDigest | HttpAuthBasic, false, HttpAuthDigest},
      {HttpAuthBasic, true, HttpAuthBasic},
      {HttpAuthBasic, false, 0},  // Basic would show the password to anyone on the way
      {HttpAuthNtlm | HttpAuthNegotiate | HttpAuthPassport, true, 0},
      {0, true, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.picked, qel::PickAuthScheme(c.offered, c.secure)) << c.offered;
}

// A path is a list of opening tags joined by "|", each step searched inside the element found by
// the one before. Tag names match regardless of case, so "<reply>" finds "<Reply>" and "<item"
// also finds "<ITEM".
TEST(WinHttpXml, ExtractsByPathLevelAndName) {
  const std::string xml =
      "<?xml version=\"1.0\"?><Reply><Projects>"
      "<item id=\"1\"><name>Alpha</name><key>A</key></item>"
      "<ITEM id=\"2\"><name> Beta </name><key><![CDATA[B<&>]]></key>"
      "<item><name>Inner</name></item></ITEM>"
      "</Projects><Version>1.2</Version></Reply>";
  AStr result;
  TWinHttp::ExtractXml(xml, "<Version>", result, nullptr, false, nullptr, "", 0);
  EXPECT_EQ("1.2", result);
  TWinHttp::ExtractXml(xml, "<reply>|<version>", result, nullptr, false, nullptr, "", 0);
  EXPECT_EQ("1.2", result);
  // "<item>" needs the bare tag; "<item" also takes elements with attributes.
  TWinHttp::ExtractXml(xml, "<Projects>|<item>|<name>", result, nullptr, false, nullptr, "", 0);
  EXPECT_EQ("Inner", result);
  TWinHttp::ExtractXml(xml, "<Projects>|<item|<key>", result, nullptr, false, nullptr, "", 0);
  EXPECT_EQ("A", result);
  // The nested <item> does not end the outer one early.
  AStr wanted = "beta";
  // The filter compares the text of the child "name" with the wanted value, ignoring case and
  // surrounding blanks, so "beta" selects the item holding " Beta ".
  TWinHttp::ExtractXml(xml, "<Projects>|<item", result, nullptr, false, &wanted, "name", 0);
  EXPECT_NE(std::string::npos, result.find("<item><name>Inner</name></item>"));
  // The last argument picks the path level whose content is returned. With 2, the result is the
  // inside of the first item although the path goes on to its key; with 0 it is the content of the
  // final step.
  TWinHttp::ExtractXml(xml, "<Projects>|<item|<key>", result, nullptr, false, nullptr, "", 2);
  EXPECT_EQ("<name>Alpha</name><key>A</key>", result);

  std::vector<WStr> list;
  // With a list, matches are gathered instead of stopping at the first, and "<name>" tells which
  // child supplies the text. "Inner" is missing because its item lies within the second one and is
  // not a sibling.
  TWinHttp::ExtractXml(xml, "<Projects>|<item", result, &list, false, nullptr, "<name>", 0);
  EXPECT_EQ((std::vector<WStr>{u"Alpha", u"Beta"}), list);
  // The list is emptied between calls so that the next comparison sees just the entries of its own
  // call.
  list.clear();
  // The path branches over both items and takes the first key in each; the CDATA wrapper is
  // removed and its content is kept literally, "<&>" included.
  TWinHttp::ExtractXml(xml, "<Projects>|<item|<key>", result, &list, false, nullptr, "", 0);
  EXPECT_EQ((std::vector<WStr>{u"A", u"B<&>"}), list);

  for (const char* path : {"<Missing>", "<Reply>|<Missing>", "", "|"}) {
    // The stale value shows that a path without a match clears the result and does not leave the
    // caller with old text.
    result = "old";
    TWinHttp::ExtractXml(xml, path, result, nullptr, false, nullptr, "", 0);
    EXPECT_EQ("", result) << path;
  }
  // An element whose closing tag is absent counts as not found, even though its opening tag
  // matches.
  TWinHttp::ExtractXml("<a><b>unclosed</a>", "<a>|<b>", result, nullptr, false, nullptr, "", 0);
  EXPECT_EQ("", result);
}

TEST(WinHttpXml, ResolvesStructMembers) {
  const std::string xml =
      "<struct><member><name>id</name><value><string>17</string></value></member>"
      "<member><name>title</name><value><string>Gr\xC3\xBC\xC3\x9F" "e</string></value></member></struct>";
  AStr result;
  std::vector<WStr> list;
  // The true flag turns on lookup by member: the member whose <name> reads "title" is chosen, the
  // text inside its <value> goes to the list, and the result receives the member's markup. With an
  // unknown name the list stays empty and the result is cleared.
  TWinHttp::ExtractXml(xml, "<struct>|<member>", result, &list, true, nullptr, "title", 0);
  EXPECT_EQ((std::vector<WStr>{u"Grüße"}), list);
  EXPECT_NE(std::string::npos, result.find("<name>title</name>"));
  list.clear();
  TWinHttp::ExtractXml(xml, "<struct>|<member>", result, &list, true, nullptr, "missing", 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ("", result);
}

// The value is both input and output. A match ignores case and is replaced by the id at the same
// index, or by the list's own spelling when there are no ids: "high" sits at index 1 and becomes
// "30" or "High". Without a match the first entry is filled in, yet the call returns false.
TEST(WinHttpVocabulary, ListValuesMapToEntriesOrIds) {
  const std::vector<WStr> list{u"Low", u"High"}, ids{u"10", u"30"};
  struct Case {
    const char16_t* value;
    const std::vector<WStr>* ids;
    bool found;
    const char16_t* out;
  } cases[] = {
      {u"high", &ids, true, u"30"},
      {u"high", nullptr, true, u"High"},
      {u"urgent", &ids, false, u"10"},
      {u"urgent", nullptr, false, u"Low"},
  };
  for (const Case& c : cases) {
    WStr value = c.value;
    EXPECT_EQ(c.found, TWinHttp::CheckListValue(value, list, c.ids));
    EXPECT_EQ(c.out, value);
  }
  WStr value = u"x";
  // An empty list has no first entry to fall back on, so the value is left alone.
  EXPECT_FALSE(TWinHttp::CheckListValue(value, {}, nullptr));
  EXPECT_EQ(u"x", value);

  // The three vectors run in parallel: versions[i] belongs to projects[i] and has the id
  // versionIds[i]. Version 1.0 of project B is therefore index 2, "v3", not the earlier 1.0 of
  // project A. A version missing from the project falls back to that project's first entry, and
  // project names match regardless of case.
  const std::vector<WStr> versions{u"1.0", u"2.0", u"1.0", u"3.0"};
  const std::vector<WStr> projects{u"A", u"A", u"B", u"B"};
  const std::vector<WStr> versionIds{u"v1", u"v2", u"v3", u"v4"};
  struct DoubleCase {
    const char16_t* value;
    const char16_t* project;
    bool found;
    const char16_t* out;
  } doubles[] = {
      {u"1.0", u"B", true, u"v3"},
      {u"2.0", u"B", false, u"v3"},  // 2.0 belongs to another project
      {u"3.0", u"a", false, u"v1"},
      {u"3.0", u"C", false, u"3.0"},  // no entry for the project: unchanged
  };
  for (const DoubleCase& c : doubles) {
    WStr v = c.value;
    EXPECT_EQ(c.found, TWinHttp::CheckDoubleListValue(v, versions, &versionIds, projects, c.project));
    EXPECT_EQ(c.out, v);
  }
}

// Gives the socket tests a scratch folder. The process id in its name keeps test processes running
// at the same time apart, and TearDown removes the folder even when an ASSERT ends a test early.
class WinHttpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    FFolder = std::filesystem::temp_directory_path() / ("qelwinhttp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(FFolder);
  }
  void TearDown() override { std::filesystem::remove_all(FFolder); }
  std::string WriteFile(const std::string& Name, const std::string& Bytes) {
    std::string path = (FFolder / Name).string();
    // Binary mode keeps the bytes untouched, and the temporary stream is closed at the end of the
    // statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << Bytes;
    return path;
  }
  std::filesystem::path FFolder;
};

TEST_F(WinHttpServer, UploadsFieldsAndFilesByteForByte) {
  // The reply is entity-encoded on purpose: InternalPost hands back the text decoded once, "saved
  // &lt;1>".
  TScriptedServer server([](const std::string&) { return Reply("200 OK", "", "saved &amp;lt;1&gt;"); });
  TWinHttp http = Client("http://127.0.0.1:" + std::to_string(server.Port()) + "/bugs/upload.php");
  qel::TIQEFields fields(nullptr, nullptr);
  fields.AcceptData(true);
  fields.Add(u"Subject", u"Crash in Grüße");
  fields.Add(u"Notes", u"日本");
  std::string fileBytes(2100, '\0');  // two blocks, the second short
  // Since 7 and 256 share no factor, the pattern runs through all 256 byte values before
  // repeating, so zero bytes and line breaks are part of the upload.
  for (size_t i = 0; i < fileBytes.size(); ++i) fileBytes[i] = static_cast<char>(i * 7);
  // The second file does not exist. The post must still succeed, and the expected body has no part
  // for it.
  std::vector<qel::TWinHttpFile> files{{u"attach", u"report.zip", WriteFile("r.zip", fileBytes)},
                                       {u"gone", u"x.bin", (FFolder / "missing.bin").string()}};
  std::vector<int32_t> positions;
  AStr reply;
  ASSERT_TRUE(http.InternalPost("/bugs/upload.php", u"Ann <ann@example.org>", reply, &fields, files));
  EXPECT_EQ("saved &lt;1>", reply);

  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  const std::string& r = requests[0];
  EXPECT_EQ(0u, r.find("POST /bugs/upload.php HTTP/1.1\r\n"));
  EXPECT_EQ("qelExcept/4.0", HeaderOf(r, "User-Agent"));
  const std::string b = qel::kMultipartBoundary;
  EXPECT_EQ("multipart/form-data; boundary=" + b, HeaderOf(r, "Content-Type"));
  EXPECT_EQ("Ann <ann@example.org>", HeaderOf(r, "From"));
  // Fields come before files. "Crash in Grüße" fits Latin-1 and is sent as 8bit, while "日本" does
  // not and goes as base64 UTF-8. The body begins with a line break, which counts towards
  // Content-Length.
  const std::string expected =
      "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"Subject\"\r\n" +
      "Content-Type: text/plain; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
      "Crash in Gr\xFC\xDF" "e" + "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"Notes\"\r\n" +
      "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n5pel5pys" +
      "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"attach\"; filename=\"report.zip\"\r\n" +
      "Content-Type: application/octet-stream\r\n\r\n" + fileBytes + "\r\n--" + b + "--\r\n";
  const std::string body = BodyOf(r);
  ASSERT_EQ(expected.size(), body.size());
  // Comparing inside EXPECT_TRUE limits the failure message to the first 700 bytes; EXPECT_EQ
  // would print both binary bodies.
  EXPECT_TRUE(expected == body) << body.substr(0, 700);
  EXPECT_EQ(std::to_string(expected.size()), HeaderOf(r, "Content-Length"));
}

TEST_F(WinHttpServer, FieldValueHoldingTheBoundaryGoesEncoded) {
  TScriptedServer server([](const std::string&) { return Reply("200 OK", "", ""); });
  TWinHttp http = Client("127.0.0.1:" + std::to_string(server.Port()));
  qel::TIQEFields fields(nullptr, nullptr);
  fields.AcceptData(true);
  // This is the closing delimiter as it would stand in the body. Sent literally, it would end the
  // multipart data in the middle of the field. The text is plain ASCII, so it is the boundary and
  // not the character set that forces base64.
  const std::string forged = std::string("x\r\n--") + qel::kMultipartBoundary + "--";
  fields.Add(u"Notes", W(forged));
  AStr reply;
  ASSERT_TRUE(http.InternalPost("/up", u"", reply, &fields, {}));
  std::string body = BodyOf(server.Requests().at(0));
  EXPECT_EQ(std::string::npos, body.find(forged));
  EXPECT_NE(std::string::npos, body.find("Content-Transfer-Encoding: base64\r\n\r\n" + qel::Base64EncodeStr(forged)));
  // An empty sender must leave the From header out altogether.
  EXPECT_EQ(std::string::npos, server.Requests().at(0).find("\r\nFrom:"));
}

// Digest authentication hashes the hexadecimal text of earlier hashes, so the digits must be lower
// case with the high half of the byte first: 0x3F gives "3f".
std::string Md5Hex(const std::string& Text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(Text.data(), Text.size(), digest, &size, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
  return out;
}

// Reads one parameter of an Authorization header, with or without quotes: uri="/api?x=1" gives
// /api?x=1. A missing name gives an empty string.
std::string DigestField(const std::string& Header, const std::string& Name) {
  size_t at = Header.find(Name + "=");
  if (at == std::string::npos) return {};
  at += Name.size() + 1;
  if (Header[at] == '"') return Header.substr(at + 1, Header.find('"', at + 1) - at - 1);
  // An unquoted value ends at a comma or blank. If neither follows, the length becomes larger than
  // what is left and substr stops at the end of the header.
  return Header.substr(at, Header.find_first_of(", ", at) - at);
}

// Answers 401 with a Digest challenge unless the request carries a valid answer to it.
std::string DigestHandler(const std::string& Request, bool Accept) {
  // Two schemes are offered so that the client has to choose; it is expected to take Digest.
  const std::string challenge = "WWW-Authenticate: Digest realm=\"bugs\", nonce=\"n0nce\"\r\n"
                                "WWW-Authenticate: NTLM\r\n";
  std::string auth = HeaderOf(Request, "Authorization");
  if (Accept && auth.rfind("Digest ", 0) == 0) {
    // The server recomputes the answer from the known user, realm and password, the request's
    // method and the uri the client claims. The challenge offers no qop, but an answer that uses
    // one is checked with the longer formula. With Accept false, even a correct answer gets
    // another 401.
    std::string uri = DigestField(auth, "uri");
    std::string method = Request.substr(0, Request.find(' '));
    std::string ha1 = Md5Hex("ann:bugs:s3cret"), ha2 = Md5Hex(method + ":" + uri);
    std::string expect = DigestField(auth, "qop").empty()
                             ? Md5Hex(ha1 + ":n0nce:" + ha2)
                             : Md5Hex(ha1 + ":n0nce:" + DigestField(auth, "nc") + ":" + DigestField(auth, "cnonce") +
                                      ":" + DigestField(auth, "qop") + ":" + ha2);
    if (DigestField(auth, "username") == "ann" && DigestField(auth, "response") == expect)
      return Reply("200 OK", "", "<r>ok</r>");
  }
  return Reply("401 Unauthorized", challenge, "no");
}

TEST_F(WinHttpServer, Status401GivesOneResendWithDigest) {
  // The true round proves that the computed answer is right; the false round proves that the
  // client gives up after one refused answer and does not loop.
  for (bool accept : {true, false}) {
    TScriptedServer server([accept](const std::string& r) { return DigestHandler(r, accept); });
    TWinHttp http = Client("http://127.0.0.1:" + std::to_string(server.Port()), "ann", "s3cret");
    AStr reply;
    EXPECT_EQ(accept, http.Get("/api?x=1", reply)) << accept;
    EXPECT_EQ(platform::HttpAuthDigest, http.ServerAuthScheme());
    EXPECT_TRUE(http.AuthRequested());
    EXPECT_EQ(accept, http.AuthAccepted());
    if (accept) {
      EXPECT_EQ("<r>ok</r>", reply);
    } else {
      EXPECT_EQ(401u, http.LastErrorNo());
    }
    auto requests = server.Requests();
    int withAuth = 0;
    for (const std::string& r : requests) {
      withAuth += HeaderOf(r, "Authorization").empty() ? 0 : 1;
      // The password must not show up anywhere in the request; Digest sends just a hash derived
      // from it.
      EXPECT_EQ(std::string::npos, r.find("s3cret"));
      EXPECT_EQ(0u, r.find("GET /api?x=1 HTTP/1.1\r\n"));
    }
    EXPECT_EQ(1, withAuth) << "one resend with credentials, no more";
    // Leaves room for one extra request without credentials besides the first attempt and the
    // authorized resend.
    EXPECT_LE(requests.size(), 3u);
    EXPECT_EQ(std::string::npos, qel::WideStrToUtf8(http.LastErrorStr()).find("s3cret"));
  }
}

// The client has credentials, but Basic over an unencrypted connection is not an acceptable
// scheme, so there is nothing to resend with. The requests are counted after RetrySend, so the
// single recorded one shows that neither call sent another.
TEST_F(WinHttpServer, BasicCredentialsAreNotSentOverPlainHttp) {
  TScriptedServer server([](const std::string&) {
    return Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"bugs\"\r\n", "");
  });
  TWinHttp http = Client("127.0.0.1:" + std::to_string(server.Port()), "ann", "s3cret");
  AStr reply;
  EXPECT_FALSE(http.Get("/api", reply));
  EXPECT_FALSE(http.RetrySend());
  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("", HeaderOf(requests[0], "Authorization"));
}

// A redirect answer to a post counts as success. Its target is recorded in both modes, and
// IgnoreRedirect merely keeps the opener from being called.
TEST_F(WinHttpServer, RedirectIsRecordedAndOpenedUnlessIgnored) {
  for (bool ignore : {false, true}) {
    for (const char* status : {"301 Moved Permanently", "302 Found", "303 See Other"}) {
      TScriptedServer server(
          [status](const std::string&) { return Reply(status, "Location: http://example.org/case/7\r\n", ""); });
      std::vector<AStr> opened;
      qel::SetRedirectOpener([&opened](const AStr& url) { opened.push_back(url); });
      TWinHttp http = Client("127.0.0.1:" + std::to_string(server.Port()), "", "", ignore);
      qel::TIQEFields fields(nullptr, nullptr);
  fields.AcceptData(true);
      fields.Add(u"a", u"b");
      AStr reply;
      EXPECT_TRUE(http.InternalPost("/up", u"", reply, &fields, {})) << status;
      EXPECT_EQ("http://example.org/case/7", qel::LastRedirectTarget());
      EXPECT_EQ(ignore ? 0u : 1u, opened.size()) << status;
      EXPECT_EQ(1u, server.Requests().size()) << "the redirect target is not fetched";
      // The opener holds a reference to the local vector, so it has to be removed before the
      // vector goes out of scope.
      qel::SetRedirectOpener(nullptr);
    }
  }
  TScriptedServer server([](const std::string&) { return Reply("302 Found", "", ""); });
  TWinHttp http = Client("127.0.0.1:" + std::to_string(server.Port()));
  AStr reply;
  EXPECT_FALSE(http.Get("/", reply)) << "a redirect without a target fails";
}

TEST_F(WinHttpServer, ProxyIsDiscoveredOnceWhenTheDirectConnectionFails) {
  // A port nobody listens on.
  int s = platform::CreateTcpSocket();
  uint32_t loopback = 0, address = 0;
  uint16_t port = 0;
  platform::ParseAddress("127.0.0.1", loopback);
  platform::BindSocket(s, loopback, 0);
  platform::SocketLocalEnd(s, address, port);
  platform::CloseSocket(s);
  // The port arrives in network byte order and is swapped for printing: 8080 is 0x1F90, read as
  // 0x901F, and the two shifts with the mask give 0x1F90 again.
  const std::string closed = std::to_string((port >> 8 | port << 8) & 0xFFFF);

  TScriptedServer proxy([](const std::string&) { return Reply("200 OK", "", "via proxy"); });
  const char* saved[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> restore;
  for (const char* name : saved) {
    // The value is copied into a string before unsetenv, which may invalidate the pointer from
    // getenv. All six names are cleared so that settings of the machine cannot influence the test.
    if (const char* v = std::getenv(name)) restore.emplace_back(name, v);
    ::unsetenv(name);
  }
  ::setenv("http_proxy", ("127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
  TWinHttp http = Client("127.0.0.1:" + closed);
  AStr reply;
  EXPECT_TRUE(http.Get("/api", reply));
  EXPECT_EQ("via proxy", reply);
  auto requests = proxy.Requests();
  ASSERT_EQ(1u, requests.size());
  // A request sent through a proxy carries the absolute address in its first line, where a direct
  // one has just the path.
  EXPECT_EQ(0u, requests[0].find("GET http://127.0.0.1:" + closed + "/api HTTP/1.1\r\n"));

  ::unsetenv("http_proxy");
  // Counter-check with no proxy configured: the same connection failure now reaches the caller as
  // an error, and the proxy's count stays at 1.
  TWinHttp direct = Client("127.0.0.1:" + closed);
  EXPECT_FALSE(direct.Get("/api", reply));
  EXPECT_NE(0u, direct.LastErrorNo());
  EXPECT_FALSE(direct.LastErrorStr().empty());
  EXPECT_EQ(1u, proxy.Requests().size());
  for (const auto& [name, value] : restore) ::setenv(name.c_str(), value.c_str(), 1);
}

// No server is started, since opening a request and adding headers are expected to work before
// anything is sent. A line break in a header would begin a second header, and a blank in the path
// would split the request line, so both are refused.
TEST(WinHttpRequest, HeaderLinesWithBreaksAreRefused) {
  TWinHttp http = Client("127.0.0.1:9");
  ASSERT_TRUE(http.OpenRequest("/x", "GET"));
  EXPECT_TRUE(http.AddHeaderData("X-Id: 1"));
  EXPECT_FALSE(http.AddHeaderData("X-Id: 1\r\nX-Evil: 2"));
  EXPECT_FALSE(http.AddHeaderData("no colon"));
  EXPECT_FALSE(http.OpenRequest("/x y", "GET"));
  // An address with an empty host name must fail at Connect.
  EXPECT_FALSE(Client("http:///path").Connect());
}

// A TLS server on loopback whose certificate nobody vouches for: the client must refuse it before any
// byte of the request (and its credentials) goes out.
TEST(WinHttpTls, UntrustedCertificateIsRefused) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(nullptr, key);
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means an X.509 v3 certificate.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from now for an hour, so the dates give the client no reason to refuse.
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same and the certificate is signed with its own key, which leaves
  // no authority to vouch for it.
  X509_set_issuer_name(cert, name);
  // X509_sign returns the signature's size, not 1, hence the comparison with 0.
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ASSERT_EQ(1, SSL_CTX_use_certificate(ctx, cert));
  ASSERT_EQ(1, SSL_CTX_use_PrivateKey(ctx, key));

  int listen = platform::CreateTcpSocket();
  uint32_t loopback = 0, address = 0;
  uint16_t port = 0;
  platform::ParseAddress("127.0.0.1", loopback);
  ASSERT_EQ(0, platform::BindSocket(listen, loopback, 0));
  ASSERT_EQ(0, platform::ListenSocket(listen, 4));
  platform::SocketLocalEnd(listen, address, port);
  // Written by the server thread and read by the test, hence atomic.
  std::atomic<int> handshakes{0}, requestBytes{0};
  std::thread server([&] {
    int s = platform::AcceptSocket(listen);
    if (s == platform::InvalidSocket) return;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, s);
    // Returns 1 only once the handshake is complete. A client that rejects the certificate breaks
    // off earlier, so neither counter moves.
    if (SSL_accept(ssl) == 1) {
      ++handshakes;
      char buffer[256];
      int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got > 0) requestBytes += got;
    }
    // SSL_free does not close a descriptor attached with SSL_set_fd, so the socket is closed
    // separately.
    SSL_free(ssl);
    platform::CloseSocket(s);
  });
  const std::string portText = std::to_string((port >> 8 | port << 8) & 0xFFFF);
  TWinHttp http = Client("https://127.0.0.1:" + portText + "/api", "ann", "s3cret", false, true);
  AStr reply;
  EXPECT_FALSE(http.Get("/api", reply));
  EXPECT_NE(0u, http.LastErrorNo());
  EXPECT_FALSE(http.RetrySend());
  // Shutting the listener down wakes a thread still waiting in AcceptSocket, so join cannot hang
  // if the client never connected. The counters are read and the SSL context is freed after the
  // join, because the thread uses both.
  platform::ShutdownSocket(listen);
  server.join();
  platform::CloseSocket(listen);
  EXPECT_EQ(0, handshakes.load());
  EXPECT_EQ(0, requestBytes.load());
  SSL_CTX_free(ctx);
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace
