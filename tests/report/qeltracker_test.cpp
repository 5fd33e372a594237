#include "report/qeltracker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/utf16.h"
#include "report/qelcrypt.h"
#include "report/qelprogress.h"
#include "report/qelsettings.h"
#include "report/qelsettings_store.h"
#include "tests/report/http_peer.h"

namespace {

using qel::AStr;
using qel::TWinHttp;
using qel::WStr;
using qeltest::BodyOf;
using qeltest::HeaderOf;
using qeltest::Reply;
using qeltest::TScriptedServer;

WStr W(const std::string& s) { return qel::Utf8ToWideStr(s); }
std::string N(const WStr& s) { return qel::WideStrToUtf8(s); }

std::string PathOf(const std::string& Request) {
  size_t a = Request.find(' ') + 1;
  return Request.substr(a, Request.find(' ', a) - a);
}

// For tests in which the content of the case does not matter: project, area, version and the other
// fields stay empty, and the client has to cope with that.
qel::TTrackerCase TitleOnly() {
  qel::TTrackerCase c;
  c.Title = u"t";
  return c;
}

// Tracker errors are sent through this too: they arrive with status 200, so the client can tell
// them from success only by reading the body.
std::string Ok(const std::string& Body) { return Reply("200 OK", "", Body); }

// The value of a multipart field (8-bit or Base64 as sent); "<absent>" when the field is not there.
std::string FormField(const std::string& Body, const std::string& Name) {
  // The line break straight after the closing quote keeps file parts out, because their name is
  // followed by a filename on the same line.
  size_t at = Body.find("name=\"" + Name + "\"\r\n");
  if (at == std::string::npos) return "<absent>";
  size_t begin = Body.find("\r\n\r\n", at) + 4;
  std::string value = Body.substr(begin, Body.find("\r\n--", begin) - begin);
  // Only the header lines between the name and the blank line are searched, so a value that
  // happens to contain the word base64 is not decoded.
  if (Body.substr(at, begin - at).find("base64") != std::string::npos) value = qel::Base64DecodeStr(value);
  return value;
}

size_t FieldAt(const std::string& Body, const std::string& Name) { return Body.find("name=\"" + Name + "\""); }

// The requests whose path ends with the text.
std::vector<std::string> To(const std::vector<std::string>& Requests, const std::string& PathEnd) {
  // The order of arrival is kept. Callers pass the leading slash as well, so "/mc_issue_add"
  // matches that call alone and not "/mc_issue_attachment_add".
  std::vector<std::string> out;
  for (const std::string& r : Requests) {
    std::string path = PathOf(r);
    // The length is compared first, because the subtraction is unsigned and would wrap for a path
    // shorter than the wanted end.
    if (path.size() >= PathEnd.size() && path.compare(path.size() - PathEnd.size(), PathEnd.size(), PathEnd) == 0)
      out.push_back(r);
  }
  return out;
}

// What a request's XML body holds between the tags, after the first occurrence of After.
std::string Between(const std::string& Text, const std::string& Open, const std::string& Close,
                    const std::string& After = "") {
  // After selects one of several equal tags: with "<ns2:handler id=\"3\"" the id found is the
  // handler's, not the project's, which stands earlier. A missing After or Open gives "<absent>",
  // which stays distinct from a value that is present but empty. If Close is missing, the rest of
  // the text is returned.
  size_t from = After.empty() ? 0 : Text.find(After);
  if (from == std::string::npos) return "<absent>";
  size_t a = Text.find(Open, from);
  if (a == std::string::npos) return "<absent>";
  a += Open.size();
  return Text.substr(a, Text.find(Close, a) - a);
}

// Shared ground for the upload tests. The test framework builds a new object for each test, so the
// transfer lists start empty every time, and the folder is made and removed around each test. The
// process id in its name keeps test programs running at the same time apart.
class Tracker : public ::testing::Test {
 protected:
  static constexpr qel::TModule kModule = 0x7d1000000000;
  void SetUp() override {
    FFolder = std::filesystem::temp_directory_path() / ("qeltracker-" + std::to_string(::getpid()));
    std::filesystem::create_directories(FFolder);
    // The settings object is built from the same module number, so the resource is registered
    // first. TearDown goes the other way round: settings object, then registration, then folder.
    qel::RegisterSettingsResource(kModule, qel::ProgramSettingsResource());
    FSettings = std::make_unique<qel::TIQESettings>(kModule, true);
  }
  void TearDown() override {
    FSettings.reset();
    qel::UnregisterSettingsResource(kModule);
    std::filesystem::remove_all(FFolder);
  }
  // Adds a file to the transfer lists.
  void AddFile(const std::string& Name, const std::string& Bytes, const std::string& SendAs) {
    std::string path = (FFolder / Name).string();
    // The stream is a temporary that ends with this statement, so the bytes are written and the
    // file is closed before an upload opens it.
    std::ofstream(path, std::ios::binary) << Bytes;
    FLists.Files.push_back(W(path));
    FLists.SendAs.push_back(W(SendAs));
    FLists.Fields.push_back(W(SendAs));
  }
  TWinHttp Client(const TScriptedServer& Server, const std::string& Path = "") {
    return TWinHttp(W("http://127.0.0.1:" + std::to_string(Server.Port()) + Path), nullptr, u"", u"", u"", u"",
                    u"s3cr&t<", u"ann@example.org", u"", u"", false, 0, false);
  }
  // No request line (and so no URL a proxy or server log keeps) carries the password.
  void ExpectPasswordOnlyInBodies(const std::vector<std::string>& Requests) {
    for (const std::string& r : Requests) {
      // The cut at the blank line leaves the request line together with all headers, so a password
      // in a header fails too. Searching only for its first letters finds it in escaped form as
      // well, since escaping does not change letters.
      std::string head = r.substr(0, r.find("\r\n\r\n"));
      EXPECT_EQ(std::string::npos, head.find("s3cr")) << head;
    }
  }
  std::filesystem::path FFolder;
  std::unique_ptr<qel::TIQESettings> FSettings;
  // Three parallel lists: entry i of Files, SendAs and Fields describes the same file, namely its
  // path on disk, the name the receiver sees and the form field. Whoever adds to one has to add to
  // the others.
  qel::TTransferLists FLists;
};

// ---------------------------------------------------------------------------------------------------
// The command API over form posts.

struct TFogBugz {
  // The API reports version 8 and this oldest supported version. FogBugzFailures sets it to 9, and
  // the client then has to give up after discovery.
  std::string MinVersion = "1";
  std::string CaseReply = "<response><case ixBug=\"42\" operations=\"edit\"></case></response>";
  // Answers one request from its text alone, without remembering earlier ones. The order of the
  // checks matters: discovery needs no log-on, the multipart post is recognised by its content
  // type because its body does not begin with a command, and the log-on comes before the token
  // check because it hands out the token.
  std::string Respond(const std::string& r) const {
    const std::string path = PathOf(r), body = BodyOf(r);
    if (path == "/fb/api.xml")
      return Ok("<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><version>8</version><minversion>" + MinVersion +
                "</minversion><url>api.asp?</url></response>");
    if (path != "/fb/api.asp") return Reply("404 Not Found", "", "");
    if (HeaderOf(r, "Content-Type").rfind("multipart/", 0) == 0) return Ok(CaseReply);
    // The command has to be the first field. The & behind it stops one command from matching as
    // the beginning of a longer one, and the second comparison admits a command without
    // parameters.
    auto cmd = [&](const std::string& c) { return body.rfind("cmd=" + c + "&", 0) == 0 || body == "cmd=" + c; };
    if (cmd("logon")) {
      // Only the escaped form is accepted. Sent raw, the & in the password would end the field
      // after "s3cr".
      if (body.find("password=s3cr%26t%3C") == std::string::npos)
        return Ok("<response><error code=\"1\">Incorrect password or username</error></response>");
      return Ok("<response><token><![CDATA[tok42]]></token></response>");
    }
    // From here on each command needs the token from the log-on, including the log-off.
    if (body.find("token=tok42") == std::string::npos) return Ok("<response><error code=\"3\">Not logged on</error></response>");
    if (cmd("listProjects"))
      return Ok("<response><projects><project><ixProject>1</ixProject><sProject><![CDATA[Inbox]]></sProject></project>"
                "<project><ixProject>2</ixProject><sProject><![CDATA[Widgets]]></sProject></project></projects></response>");
    // Each area names its project. "Not Spam" exists only in Inbox, which is why the test rows
    // expect a substitute area there and none in Widgets.
    if (cmd("listAreas"))
      return Ok("<response><areas>"
                "<area><sArea>Misc</sArea><sProject>Inbox</sProject></area>"
                "<area><sArea>Not Spam</sArea><sProject>Inbox</sProject></area>"
                "<area><sArea>Core</sArea><sProject>Widgets</sProject></area>"
                "<area><sArea>UI</sArea><sProject>Widgets</sProject></area></areas></response>");
    if (cmd("listCategories"))
      return Ok("<response><categories><category><sCategory>Feature</sCategory></category>"
                "<category><sCategory>Bug</sCategory></category></categories></response>");
    if (cmd("listPriorities"))
      return Ok("<response><priorities><priority><sPriority>Must Fix</sPriority></priority></priorities></response>");
    if (cmd("listPeople"))
      return Ok("<response><people><person><sFullName>Ann Smith</sFullName></person>"
                "<person><sFullName>Bob Jones</sFullName></person></people></response>");
    if (cmd("logoff")) return Ok("<response></response>");
    return Ok("<response><error code=\"0\">Unknown command</error></response>");
  }
};

// Each row gets a new server and client, uploads the same case with another project, area and
// assignee, and compares the one multipart post with the names expected in it. Matching ignores
// case, but the caller's spelling is sent: "widgets" stays "widgets" although the tracker lists
// "Widgets". The upload is then repeated on the same client to see what it remembers.
TEST_F(Tracker, FogBugzFilesTheCaseWithMappedProjectAreaAndFiles) {
  struct Case {
    const char *project, *area, *assignee;
    const char *sentProject, *sentArea, *sentAssignee;
  } cases[] = {
      {"widgets", "ui", "Bob Jones", "widgets", "ui", "Bob Jones"},
      {"Widgets", "Misc", "", "Widgets", "<absent>", "<absent>"},       // area of another project, no "not spam"
      {"Inbox", "Core", "nobody", "Inbox", "not spam", "<absent>"},      // the project's "not spam" area
      {"Gadgets", "UI", "Ann Smith", "<absent>", "<absent>", "Ann Smith"},  // unknown project: neither
  };
  AddFile("report.txt", "the report", "bugreport.txt");
  AddFile("empty.png", "", "screen.png");
  // Added by hand because AddFile would create the file. A path that cannot be opened must be
  // skipped without failing the upload, whereas the empty screen.png is still sent; hence a file
  // count of 2 from three entries.
  FLists.Files.push_back(W((FFolder / "missing.bin").string()));
  FLists.SendAs.push_back(u"missing.bin");
  FLists.Fields.push_back(u"missing");
  for (const Case& c : cases) {
    // The server's handler keeps a reference to the tracker, so the tracker is declared first and
    // is destroyed after the server. The other tests follow the same order.
    TFogBugz tracker;
    TScriptedServer server([&](const std::string& r) { return tracker.Respond(r); });
    TWinHttp http = Client(server, "/fb");
    qel::TTrackerCase bug{u"Crash in Grüße", u"It <broke> & died", u"CRC 1234", u"", u"4.1", u"PC-7",
                          u"user@example.org", W(c.assignee), W(c.area), W(c.project)};
    qel::TIQEFields fields(nullptr, nullptr);
    fields.AcceptData(true);
    fields.Add(u"Extra", u"kept");
    ASSERT_TRUE(http.UploadBugToFogBugz(*FSettings, bug, FLists, &fields)) << N(http.LastErrorStr());
    EXPECT_TRUE(http.ServerOk());
    EXPECT_TRUE(http.LogonOk());
    EXPECT_EQ(u"8", http.TrackerVersion());
    EXPECT_EQ("/api.asp", http.Script());
    EXPECT_EQ((std::vector<WStr>{u"Inbox", u"Widgets"}), http.Vocabulary().Projects);
    // One entry per area, holding the project it belongs to. This is what lets the client reject
    // "Misc" for Widgets and "Core" for Inbox.
    EXPECT_EQ((std::vector<WStr>{u"Inbox", u"Inbox", u"Widgets", u"Widgets"}), http.Vocabulary().AreaProjects);

    auto requests = server.Requests();
    ExpectPasswordOnlyInBodies(requests);
    std::vector<std::string> posts;
    for (const std::string& r : requests)
      if (HeaderOf(r, "Content-Type").rfind("multipart/", 0) == 0) posts.push_back(BodyOf(r));
    // Exactly one multipart post: a second one would mean that the case was filed twice.
    ASSERT_EQ(1u, posts.size());
    const std::string& body = posts[0];
    EXPECT_EQ(c.sentProject, FormField(body, "sProject")) << c.project;
    EXPECT_EQ(c.sentArea, FormField(body, "sArea")) << c.project << "/" << c.area;
    EXPECT_EQ(c.sentAssignee, FormField(body, "sPersonAssignedTo")) << c.assignee;
    EXPECT_EQ("new", FormField(body, "cmd"));
    EXPECT_EQ("tok42", FormField(body, "token"));
    // The title arrives in a single-byte encoding: FC for ü and DF for ß. The literal is split
    // before the last letter because e is a hex digit and would otherwise be read as part of \xDF.
    EXPECT_EQ("Crash in Gr\xFC\xDF" "e", FormField(body, "sTitle"));
    EXPECT_EQ("It <broke> & died", FormField(body, "sEvent"));
    // "Feature" comes first in the tracker's list, so simply taking the first category would fail
    // here.
    EXPECT_EQ("Bug", FormField(body, "sCategory"));
    EXPECT_EQ("4.1", FormField(body, "sVersion"));
    EXPECT_EQ("PC-7", FormField(body, "sComputer"));
    EXPECT_EQ("user@example.org", FormField(body, "sCustomerEmail"));
    // The customer's address is expected in two fields, this one and sCustomerEmail.
    EXPECT_EQ("user@example.org", FormField(body, "ixMailbox"));
    EXPECT_EQ("CRC 1234", FormField(body, "sScoutDescription"));
    EXPECT_EQ("2", FormField(body, "nFileCount"));
    EXPECT_EQ("kept", FormField(body, "Extra"));
    // The caller's fields, then the case's in their order, then the files as File1, File2.
    EXPECT_LT(FieldAt(body, "Extra"), FieldAt(body, "cmd"));
    EXPECT_LT(FieldAt(body, "cmd"), FieldAt(body, "token"));
    EXPECT_LT(FieldAt(body, "sScoutDescription"), FieldAt(body, "nFileCount"));
    EXPECT_NE(std::string::npos, body.find("name=\"File1\"; filename=\"bugreport.txt\"\r\n"
                                           "Content-Type: application/octet-stream\r\n\r\nthe report\r\n"));
    EXPECT_NE(std::string::npos, body.find("name=\"File2\"; filename=\"screen.png\""));
    EXPECT_EQ(std::string::npos, body.find("missing"));
    // The log-on went as a form post with the password escaped; the session was closed.
    const std::string logon = BodyOf(requests[1]);
    // Request 0 is the discovery, so the log-on is request 1. Besides the password, the @ and even
    // the dot of the address are escaped.
    EXPECT_EQ("cmd=logon&email=ann%40example%2Eorg&password=s3cr%26t%3C", logon);
    EXPECT_EQ("POST", requests[1].substr(0, 4));
    EXPECT_EQ("cmd=logoff&token=tok42", BodyOf(requests.back()));
    // Discovery once per object: a second upload goes straight to the log-on.
    const size_t before = server.Requests().size();
    ASSERT_TRUE(http.UploadBugToFogBugz(*FSettings, bug, FLists, nullptr));
    auto again = server.Requests();
    // Three requests leave no room for the five list commands, so the second upload has to use the
    // project, area and people lists that the first one fetched.
    EXPECT_EQ(before + 3, again.size());
    EXPECT_EQ(0u, To(std::vector<std::string>(again.begin() + before, again.end()), "/api.xml").size());
  }
}

TEST_F(Tracker, FogBugzFailures) {
  // No case in the reply: the post went through, the upload did not.
  {
    TFogBugz tracker;
    tracker.CaseReply = "<response><error code=\"9\">Nope</error></response>";
    TScriptedServer server([&](const std::string& r) { return tracker.Respond(r); });
    TWinHttp http = Client(server, "/fb");
    EXPECT_FALSE(http.UploadBugToFogBugz(*FSettings, TitleOnly(), FLists, nullptr));
    // The tracker's own text "Nope" is not passed on here; a reply without a case gives this fixed
    // message. A refused log-on, further down, does report the tracker's words.
    EXPECT_EQ(u"The tracker did not create the case", http.LastErrorStr());
  }
  // An API too new: the tracker is not used at all, nothing is sent but the discovery.
  {
    TFogBugz tracker;
    tracker.MinVersion = "9";
    TScriptedServer server([&](const std::string& r) { return tracker.Respond(r); });
    TWinHttp http = Client(server, "/fb");
    EXPECT_FALSE(http.UploadBugToFogBugz(*FSettings, TitleOnly(), FLists, nullptr));
    EXPECT_FALSE(http.ServerOk());
    EXPECT_EQ(1u, server.Requests().size());
  }
  // A refused log-on: the tracker's error text.
  {
    TFogBugz tracker;
    TScriptedServer server([&](const std::string& r) { return tracker.Respond(r); });
    TWinHttp http(W("http://127.0.0.1:" + std::to_string(server.Port()) + "/fb"), nullptr, u"", u"", u"", u"",
                  u"wrong", u"ann@example.org", u"", u"", false, 0, false);
    EXPECT_FALSE(http.UploadBugToFogBugz(*FSettings, TitleOnly(), FLists, nullptr));
    EXPECT_FALSE(http.LogonOk());
    EXPECT_EQ(u"Incorrect password or username", http.LastErrorStr());
    // Discovery and the refused log-on. Without a token there is no session, so no list command
    // and no log-off may follow.
    EXPECT_EQ(2u, server.Requests().size());
  }
}

// ---------------------------------------------------------------------------------------------------
// XML-RPC.

std::string RpcResult(const std::string& Value) {
  return Ok("<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodResponse><params><param><value>" + Value +
            "</value></param></params></methodResponse>");
}
// A fault travels with status 200 like a result, so the client has to look for the fault element
// instead of relying on the HTTP status.
std::string RpcFault(const std::string& Text) {
  return Ok("<?xml version=\"1.0\"?><methodResponse><fault><value><struct><member><name>faultCode</name><value>"
            "<int>32000</int></value></member><member><name>faultString</name><value><string>" +
            Text + "</string></value></member></struct></value></fault></methodResponse>");
}
// Builds replies and also serves as search text for requests. The latter works only while the
// client writes members in exactly this form, without spaces or line breaks. Nothing is escaped
// here, so callers pass text that is already escaped.
std::string Member(const std::string& Name, const std::string& Value) {
  return "<member><name>" + Name + "</name><value>" + Value + "</value></member>";
}
// Every entry carries the id 1, so only the names tell the entries apart.
std::string Named(const std::vector<std::string>& Names) {
  std::string out = "<array><data>";
  for (const std::string& n : Names)
    out += "<value><struct>" + Member("id", "<int>1</int>") + Member("name", "<string>" + n + "</string>") +
           "</struct></value>";
  return out + "</data></array>";
}
std::string Field(const std::string& Name, const std::vector<std::string>& Values) {
  return "<value><struct>" + Member("name", "<string>" + Name + "</string>") + Member("values", Named(Values)) +
         "</struct></value>";
}

struct TBugZilla {
  bool SeverityField = false;  // "severity" instead of "bug_severity"
  bool FailAttachment = false;
  std::string Respond(const std::string& r) const {
    if (PathOf(r) != "/bz/xmlrpc.cgi" || HeaderOf(r, "Content-Type") != "text/xml") return Reply("404 Not Found", "", "");
    const std::string body = BodyOf(r);
    const std::string method = Between(body, "<methodName>", "</methodName>");
    // Address and password have to stand next to each other in this order, with the password
    // escaped for XML.
    const bool logon = body.find(Member("Bugzilla_login", "<string>ann@example.org</string>") +
                                 Member("Bugzilla_password", "<string>s3cr&amp;t&lt;</string>")) != std::string::npos;
    const bool loginSent = body.find("Bugzilla_login") != std::string::npos;
    // Two rules in one condition. A log-on that is sent must be the right one, even for the
    // version query; a call without any log-on passes only if it is the version query. A wrong
    // password therefore fails at the first call after discovery.
    if (loginSent != logon || (!logon && method != "Bugzilla.version")) return RpcFault("Login required");
    if (method == "Bugzilla.version") return RpcResult("<struct>" + Member("version", "<string>5.0.4</string>") + "</struct>");
    if (method == "Product.get_enterable_products")
      return RpcResult("<struct>" + Member("ids", "<array><data><value><int>3</int></value><value><int>7</int></value>"
                                                  "</data></array>") + "</struct>");
    if (method == "Product.get") {
      // The ids 3 and 7 given out by Product.get_enterable_products have to come back unchanged
      // and in the same order.
      if (body.find(Member("ids", "<array><data><value><int>3</int></value><value><int>7</int></value></data></array>")) ==
          std::string::npos)
        return RpcFault("bad ids");
      auto product = [](const std::string& Name, const std::vector<std::string>& Components,
                        const std::vector<std::string>& Versions) {
        return "<value><struct>" + Member("id", "<int>3</int>") + Member("name", "<string>" + Name + "</string>") +
               Member("components", Named(Components)) + Member("versions", Named(Versions)) + "</struct></value>";
      };
      return RpcResult("<struct>" + Member("products", "<array><data>" + product("Engine", {"Core", "Parser"}, {"1.0", "2.0"}) +
                                                         product("Tools", {"Installer"}, {"unspecified"}) +
                                                         "</data></array>") + "</struct>");
    }
    if (method == "Bug.fields")
      return RpcResult("<struct>" + Member("fields", "<array><data>" + Field("priority", {"P1", "P2", "P3"}) +
                                                      Field(SeverityField ? "severity" : "bug_severity", {"blocker", "normal"}) +
                                                      Field("op_sys", {"Linux", "Windows", "other"}) +
                                                      Field("rep_platform", {"All", "PC"}) + "</data></array>") + "</struct>");
    if (method == "Bug.create") return RpcResult("<struct>" + Member("id", "<int>101</int>") + "</struct>");
    if (method == "Bug.add_attachment") {
      if (FailAttachment) return RpcFault("Attachment too large");
      return RpcResult("<struct>" + Member("ids", "<array><data><value><int>9</int></value></data></array>") + "</struct>");
    }
    if (method == "User.get")
      return body.find("<string>ann@example.org</string></value></data></array>") != std::string::npos
                 ? RpcResult("<struct>" + Member("users", Named({"ann"})) + "</struct>")
                 : RpcResult("<struct>" + Member("users", "<array><data></data></array>") + "</struct>");
    return RpcFault("unknown method");
  }
};

// Finds members of type string only and returns their text still escaped, so the expectations
// contain &lt; and &quot;. A member that was left out gives "<absent>".
std::string CallMember(const std::string& Body, const std::string& Name) {
  return Between(Body, "<member><name>" + Name + "</name><value><string>", "</string>");
}

TEST_F(Tracker, BugZillaCreatesTheBugAndAttachesNonEmptyFiles) {
  std::string bytes(5000, '\0');
  // 13 is odd, so the pattern runs through all 256 byte values, zero and line breaks among them,
  // before it repeats. 5000 bytes leave a remainder of 2 when divided by 3, so the Base64 text
  // also needs padding.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
  AddFile("report.zip", bytes, "bug<1>.zip");
  AddFile("empty.txt", "", "empty.txt");
  // Each row holds what the caller asks for and what has to be sent. Here the tracker's spelling
  // wins: "engine" goes out as "Engine". In the last row "Core" is no component of Tools, so the
  // project's first one, "Installer", takes its place, and an empty system becomes "other".
  struct Case {
    bool severityField;
    const char *project, *area, *version, *os;
    const char *sentProject, *sentArea, *sentVersion, *sentOs;
  } cases[] = {
      {false, "engine", "parser", "2.0", "Linux", "Engine", "Parser", "2.0", "Linux"},
      // Unknown project: the first project; an unknown version becomes the project's first.
      {true, "Gadgets", "Parser", "9.9", "Plan 9", "Engine", "Parser", "1.0", "other"},
      {false, "Tools", "Core", "2.0", "", "Tools", "Installer", "unspecified", "other"},
  };
  for (const Case& c : cases) {
    TBugZilla tracker;
    tracker.SeverityField = c.severityField;
    TScriptedServer server([&](const std::string& r) { return tracker.Respond(r); });
    TWinHttp http = Client(server, "/bz");
    qel::TTrackerCase bug{u"Crash <in> \"main\" & more", u"desc", u"CRC-77", W(c.os), W(c.version), u"", u"",
                          u"", W(c.area), W(c.project)};
    ASSERT_TRUE(http.UploadBugToBugZilla(*FSettings, bug, FLists)) << N(http.LastErrorStr());
    EXPECT_EQ(u"5.0.4", http.TrackerVersion());
    // The list has to be the same whether the server calls the field severity or bug_severity.
    EXPECT_EQ((std::vector<WStr>{u"blocker", u"normal"}), http.Vocabulary().Severities) << c.severityField;
    auto requests = server.Requests();
    ExpectPasswordOnlyInBodies(requests);
    std::vector<std::string> creates, attachments;
    for (const std::string& r : requests) {
      const std::string body = BodyOf(r);
      EXPECT_EQ(0u, body.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodCall><methodName>"));
      // 47 is the length of the closing tags searched for, so the match has to be the very end of
      // the body. Together with the check above this pins how each call begins and ends.
      EXPECT_EQ(body.size() - 47, body.rfind("</struct></value></param></params></methodCall>"));
      if (body.find("<methodName>Bug.create<") != std::string::npos) creates.push_back(body);
      if (body.find("<methodName>Bug.add_attachment<") != std::string::npos) attachments.push_back(body);
    }
    ASSERT_EQ(1u, creates.size());
    const std::string& create = creates[0];
    EXPECT_EQ(c.sentProject, CallMember(create, "product"));
    EXPECT_EQ(c.sentArea, CallMember(create, "component"));
    EXPECT_EQ(c.sentVersion, CallMember(create, "version"));
    EXPECT_EQ(c.sentOs, CallMember(create, "op_sys"));
    EXPECT_EQ("Crash &lt;in&gt; &quot;main&quot; &amp; more", CallMember(create, "summary"));
    EXPECT_EQ("CRC-77", CallMember(create, "alias"));
    // This value and the next two are each the second entry of the list the tracker offers, so a
    // client that just took the first would send P1, blocker and All.
    EXPECT_EQ("P2", CallMember(create, "priority"));
    EXPECT_EQ("normal", CallMember(create, "severity"));
    EXPECT_EQ("PC", CallMember(create, "platform"));
    EXPECT_EQ("<absent>", CallMember(create, "assigned_to"));  // empty values are left out
    // One attachment: the empty file is not sent.
    ASSERT_EQ(1u, attachments.size());
    const std::string& a = attachments[0];
    // Asks the server to leave the file's data out of its answer, which would otherwise carry the
    // whole attachment back.
    EXPECT_NE(std::string::npos, a.find(Member("exclude_fields", "<array><data><value><string>data</string></value></data></array>")));
    // 101 is the id that Bug.create returned, so the attachment goes to the new case.
    EXPECT_NE(std::string::npos, a.find(Member("ids", "<array><data><value><int>101</int></value></data></array>")));
    EXPECT_EQ("bug&lt;1&gt;.zip", CallMember(a, "file_name"));
    EXPECT_EQ("bug&lt;1&gt;.zip", CallMember(a, "summary"));
    EXPECT_EQ("application/zip", CallMember(a, "content_type"));
    // Everything between the tags is compared, so a missing, doubled or altered block of the file
    // would show.
    EXPECT_EQ(qel::Base64EncodeStr(bytes), Between(a, "<member><name>data</name><value><base64>", "</base64>"));
    EXPECT_NE(std::string::npos, a.find("</base64></value></member></struct></value></param></params></methodCall>"));
  }
}

TEST_F(Tracker, BugZillaFailures) {
  AddFile("a.txt", "a", "a.txt");
  AddFile("b.txt", "b", "b.txt");
  {
    // The first failed attachment ends the upload: the case stays without the rest.
    TBugZilla tracker;
    tracker.FailAttachment = true;
    TScriptedServer server([&](const std::string& r) { return tracker.Respond(r); });
    TWinHttp http = Client(server, "/bz");
    EXPECT_FALSE(http.UploadBugToBugZilla(*FSettings, TitleOnly(), FLists));
    EXPECT_EQ(u"Attachment too large", http.LastErrorStr());
    int attachments = 0;
    // The comparison counts as 1 or 0, so this adds up the requests that tried to attach a file.
    // With two files waiting, a sum of 1 shows that b.txt was not tried after a.txt failed.
    for (const std::string& r : server.Requests()) attachments += BodyOf(r).find("Bug.add_attachment") != std::string::npos;
    EXPECT_EQ(1, attachments);
  }
  {
    // A refused log-on: no vocabulary call, no case.
    TBugZilla tracker;
    TScriptedServer server([&](const std::string& r) { return tracker.Respond(r); });
    TWinHttp http(W("http://127.0.0.1:" + std::to_string(server.Port()) + "/bz"), nullptr, u"", u"", u"", u"",
                  u"wrong", u"ann@example.org", u"", u"", false, 0, false);
    EXPECT_FALSE(http.UploadBugToBugZilla(*FSettings, TitleOnly(), FLists));
    // The version query needs no log-on and succeeded, so the server counts as fine although the
    // password does not. The two requests below are that query and the first call with the wrong
    // password.
    EXPECT_TRUE(http.ServerOk());
    EXPECT_FALSE(http.LogonOk());
    EXPECT_EQ(u"Login required", http.LastErrorStr());
    EXPECT_EQ(2u, server.Requests().size());
  }
  {
    TBugZilla tracker;
    TScriptedServer server([&](const std::string& r) { return tracker.Respond(r); });
    TWinHttp http = Client(server, "/bz");
    // No upload has run on this client, so the check of a user has to work on its own.
    EXPECT_TRUE(http.VerifyBugZillaUser(u"ann@example.org"));
    EXPECT_FALSE(http.VerifyBugZillaUser(u"nobody"));
  }
}

// ---------------------------------------------------------------------------------------------------
// SOAP.

std::string SoapReturn(const std::string& Method, const std::string& Content) {
  // Content is inserted as it stands, so the same wrapper carries a plain number, a list of items
  // or nested projects.
  return Ok("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/"
            "soap/envelope/\"><SOAP-ENV:Body><ns1:" + Method + "Response><return xsi:type=\"xsd:string\">" + Content +
            "</return></ns1:" + Method + "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}
std::string SoapFault(const std::string& Text) {
  return Ok("<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SERVER</faultcode>"
            "<faultstring>" + Text + "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}
// Inside is placed behind the name and within the item; nesting calls through it builds the tree
// of sub-projects.
std::string Ref(const std::string& Id, const std::string& Name, const std::string& Inside = "") {
  return "<item xsi:type=\"tns:ObjectRef\"><id xsi:type=\"xsd:integer\">" + Id + "</id><name xsi:type=\"xsd:string\">" +
         Name + "</name>" + Inside + "</item>";
}

struct TMantis {
  bool FailAttachment = false;
  std::string Respond(const std::string& r) const {
    const std::string path = PathOf(r), body = BodyOf(r);
    const std::string prefix = "/mt/api/soap/mantisconnect.php/";
    if (path.rfind(prefix, 0) != 0) return Reply("404 Not Found", "", "");
    const std::string method = path.substr(prefix.size());
    if (body.find("<ns1:" + method + " xmlns:ns1=\"ns1\">") == std::string::npos) return SoapFault("bad call");
    if (method == "mc_version") return SoapReturn(method, "1.2.19");
    if (body.find("<username xsi:type=\"xsd:string\">ann@example.org</username><password xsi:type=\"xsd:string\">"
                  "s3cr&amp;t&lt;</password>") == std::string::npos)
      return SoapFault("Access denied");
    if (method == "mc_projects_get_user_accessible")
      return SoapReturn(method, Ref("1", "Engine", "<subprojects>" + Ref("4", "Parser", "<subprojects>" +
                                    Ref("5", "Lexer") + "</subprojects>") + "</subprojects>") +
                                    Ref("2", "Tools", "<subprojects/>"));
    if (method == "mc_enum_access_levels") return SoapReturn(method, Ref("10", "viewer") + Ref("55", "Developer"));
    // Project 1 has lists of its own; all the other ids share a second set. This gives the tests
    // values that are valid in one project and unknown in another.
    const std::string project = Between(body, "<project_id xsi:type=\"xsd:integer\">", "</project_id>");
    if (method == "mc_project_get_categories")
      return SoapReturn(method, project == "1" ? "<item>General</item><item>Crash</item>" : "<item>Other</item>");
    if (method == "mc_project_get_versions")
      return SoapReturn(method, project == "1" ? "<item><id>1</id><name>1.0</name></item><item><id>2</id><name>2.0</name></item>"
                                                : "<item><id>3</id><name>0.1</name></item>");
    if (method == "mc_project_get_users") {
      // 55 is the number of "Developer" in mc_enum_access_levels, so the client has to look it up
      // there and ask for users of that level.
      if (body.find("<access xsi:type=\"xsd:integer\">55</access>") == std::string::npos) return SoapFault("no access");
      return SoapReturn(method, project == "1" ? "<item><id>7</id><name>ann</name></item>" : "<item><id>8</id><name>bob</name></item>");
    }
    if (method == "mc_enum_priorities") return SoapReturn(method, Ref("10", "none") + Ref("30", "normal"));
    if (method == "mc_enum_severities") return SoapReturn(method, Ref("50", "minor") + Ref("70", "crash"));
    if (method == "mc_issue_add") return SoapReturn(method, "314");
    if (method == "mc_issue_attachment_add") return FailAttachment ? SoapFault("Upload failed") : SoapReturn(method, "9");
    return SoapFault("unknown");
  }
};

TEST_F(Tracker, MantisFilesTheIssueAndAttachesNonEmptyFiles) {
  AddFile("report.txt", std::string(3001, 'r'), "report & more.txt");
  AddFile("empty.txt", "", "empty.txt");
  // The second row reaches Lexer by its full path. "Crash", "1.0" and "ann" belong to project 1
  // only, so the category falls back to Lexer's first, while version and handler are left out.
  struct Case {
    const char *project, *area, *version, *assignee;
    const char *projectId, *category, *sentVersion, *handler;
  } cases[] = {
      {"engine", "crash", "2.0", "ann", "1", "Crash", "2.0", "7"},
      {"Engine/Parser/Lexer", "Crash", "1.0", "ann", "5", "Other", "<absent>", "<absent>"},
      // Unknown project: the first one; a version and a user of another project are dropped.
      {"Gadgets", "Other", "0.1", "bob", "1", "General", "<absent>", "<absent>"},
  };
  for (const Case& c : cases) {
    TMantis tracker;
    TScriptedServer server([&](const std::string& r) { return tracker.Respond(r); });
    TWinHttp http = Client(server, "/mt");
    qel::TTrackerCase bug{u"Crash <here>", u"desc & more", u"CRC-1", u"Windows 10 Professional Edition x64 Build 19045",
                          W(c.version), u"", u"", W(c.assignee), W(c.area), W(c.project)};
    ASSERT_TRUE(http.UploadBugToMantis(*FSettings, bug, FLists)) << N(http.LastErrorStr());
    // The id is read through a free function, not from the client object, and is the text the
    // tracker returned from mc_issue_add.
    EXPECT_EQ(u"314", qel::LastMantisIssueId());
    const auto& v = http.Vocabulary();
    // Sub-projects follow their parent and carry its path in front. The ids below are in the same
    // order, so the position of a name gives the id to send.
    EXPECT_EQ((std::vector<WStr>{u"Engine", u"Engine/Parser", u"Engine/Parser/Lexer", u"Tools"}), v.Projects);
    EXPECT_EQ((std::vector<WStr>{u"1", u"4", u"5", u"2"}), v.ProjectIds);

    auto requests = server.Requests();
    ExpectPasswordOnlyInBodies(requests);
    auto adds = To(requests, "/mc_issue_add");
    ASSERT_EQ(1u, adds.size());
    const std::string add = BodyOf(adds[0]);
    EXPECT_EQ(0u, add.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\""
                           "http://schemas.xmlsoap.org/soap/envelope/\""));
    // The issue is written as separate blocks joined by references: #1 is the issue, #2 the
    // project, #3 the handler, #4 the priority and #5 the severity. The checks below use these
    // numbers to pick the right id element.
    EXPECT_NE(std::string::npos, add.find("<issue href=\"#1\"/></ns1:mc_issue_add><ns2:IssueData id=\"1\" "
                                          "xsi:type=\"ns2:IssueData\" xmlns:ns2=\"ns2\"><project href=\"#2\"/>"));
    // 36 is the length of the two closing tags, so nothing may follow them.
    EXPECT_EQ(add.size() - 36, add.rfind("</SOAP-ENV:Body></SOAP-ENV:Envelope>"));
    EXPECT_EQ(c.projectId, Between(add, "<id xsi:type=\"xsd:long\">", "</id>", "<ns2:project id=\"2\""));
    EXPECT_EQ(c.category, Between(add, "<category xsi:type=\"xsd:string\">", "</category>"));
    EXPECT_EQ(c.sentVersion, Between(add, "<version xsi:type=\"xsd:string\">", "</version>"));
    EXPECT_EQ(c.handler, Between(add, "<id xsi:type=\"xsd:long\">", "</id>", "<ns2:handler id=\"3\""));
    // The reference and the handler's block have to appear together or not at all; a reference
    // alone would point to nothing.
    EXPECT_EQ(std::string(c.handler) != "<absent>", add.find("<handler href=\"#3\"/>") != std::string::npos);
    EXPECT_EQ("30", Between(add, "<id xsi:type=\"xsd:long\">", "</id>", "<ns2:priority id=\"4\""));
    EXPECT_EQ("70", Between(add, "<id xsi:type=\"xsd:long\">", "</id>", "<ns2:severity id=\"5\""));
    // Cut before " Build", then to 31 characters.
    EXPECT_EQ("Windows 10 Professional Edition", Between(add, "<os xsi:type=\"xsd:string\">", "</os>"));
    EXPECT_EQ("Crash &lt;here&gt;", Between(add, "<summary xsi:type=\"xsd:string\">", "</summary>"));
    EXPECT_EQ("desc &amp; more", Between(add, "<description xsi:type=\"xsd:string\">", "</description>"));
    // This tracker's issue leaves the CRC text out, whereas the other two send it.
    EXPECT_EQ(std::string::npos, add.find("CRC-1"));

    auto attachments = To(requests, "/mc_issue_attachment_add");
    ASSERT_EQ(1u, attachments.size());  // not the empty file
    const std::string a = BodyOf(attachments[0]);
    EXPECT_NE(std::string::npos, a.find("<issue_id xsi:type=\"xsd:long\">314</issue_id><name xsi:type=\"xsd:string\">"
                                        "report &amp; more.txt</name><file_type xsi:type=\"xsd:string\">text/plain"
                                        "</file_type><content xsi:type=\"xsd:base64Binary\">" +
                                        qel::Base64EncodeStr(std::string(3001, 'r')) +
                                        "</content></ns1:mc_issue_attachment_add></SOAP-ENV:Body></SOAP-ENV:Envelope>"));
  }
}

TEST_F(Tracker, MantisFailures) {
  AddFile("a.txt", "a", "a.txt");
  AddFile("b.txt", "b", "b.txt");
  {
    TMantis tracker;
    tracker.FailAttachment = true;
    TScriptedServer server([&](const std::string& r) { return tracker.Respond(r); });
    TWinHttp http = Client(server, "/mt");
    EXPECT_FALSE(http.UploadBugToMantis(*FSettings, TitleOnly(), FLists));
    EXPECT_EQ(u"Upload failed", http.LastErrorStr());
    // The second file is not tried once the first has been refused. The issue itself was already
    // filed by then.
    EXPECT_EQ(1u, To(server.Requests(), "/mc_issue_attachment_add").size());
  }
  {
    TMantis tracker;
    TScriptedServer server([&](const std::string& r) { return tracker.Respond(r); });
    TWinHttp http(W("http://127.0.0.1:" + std::to_string(server.Port()) + "/mt"), nullptr, u"", u"", u"", u"",
                  u"wrong", u"ann@example.org", u"", u"", false, 0, false);
    EXPECT_FALSE(http.UploadBugToMantis(*FSettings, TitleOnly(), FLists));
    EXPECT_TRUE(http.ServerOk());
    EXPECT_FALSE(http.LogonOk());
    EXPECT_EQ(u"Access denied", http.LastErrorStr());
    // mc_version, which needs no password, and the first call that carries one.
    EXPECT_EQ(2u, server.Requests().size());
  }
  {
    // Not a tracker at all: an empty version answer ends discovery.
    TScriptedServer server([](const std::string&) { return Ok("<html>hello</html>"); });
    TWinHttp http = Client(server, "/mt");
    EXPECT_FALSE(http.UploadBugToMantis(*FSettings, TitleOnly(), FLists));
    // Status 200 alone does not make a tracker: the page contains no return element, so there is
    // no version to read, and no password is sent.
    EXPECT_FALSE(http.ServerOk());
    EXPECT_EQ(1u, server.Requests().size());
  }
}

// A resend (the web server asks for its own credentials on the first attachment) sends body and file
// again whole, and the box goes back to where the attempt began.
TEST_F(Tracker, ResentAttachmentGoesWholeAndTheBoxStartsOver) {
  const std::string bytes(3001, 'z');
  AddFile("z.bin", bytes, "z.bin");
  TMantis tracker;
  TScriptedServer server([&](const std::string& r) {
    // Only the attachment call is challenged, so everything before it passes without web
    // credentials. Any Authorization header satisfies this server; its content is not checked.
    if (PathOf(r).find("mc_issue_attachment_add") != std::string::npos && HeaderOf(r, "Authorization").empty())
      return Reply("401 Unauthorized", "WWW-Authenticate: Digest realm=\"bugs\", nonce=\"n0nce\"\r\n", "");
    return tracker.Respond(r);
  });
  std::vector<int32_t> positions;
  // Two sets of credentials: the tracker's password and address go into the SOAP body, while
  // "webpw" and "web" answer the web server's challenge.
  TWinHttp http(W("http://127.0.0.1:" + std::to_string(server.Port()) + "/mt"),
                [&](int32_t p) { positions.push_back(p); }, u"", u"", u"", u"", u"s3cr&t<", u"ann@example.org",
                u"webpw", u"web", false, 0, false);
  auto box = qel::CreateProgressAlert(u"", 0, u"");
  http.SetProgressBox(box.get());
  ASSERT_TRUE(http.UploadBugToMantis(*FSettings, TitleOnly(), FLists)) << N(http.LastErrorStr());
  auto attachments = To(server.Requests(), "/mc_issue_attachment_add");
  // The transport may probe the challenge with an empty body first; every try with a body is whole.
  int withBody = 0;
  for (const std::string& a : attachments) {
    if (BodyOf(a).empty()) continue;
    ++withBody;
    // The tags on both sides make this an exact comparison: a resend that continued in the middle,
    // or added to the first attempt, would not match.
    EXPECT_NE(std::string::npos, BodyOf(a).find(">" + qel::Base64EncodeStr(bytes) + "</content>"));
  }
  // The attempt that was refused and the one repeated with credentials.
  EXPECT_EQ(2, withBody);
  EXPECT_FALSE(HeaderOf(attachments.back(), "Authorization").empty());
  // The file's blocks, the step back to the start, the blocks again.
  const std::vector<int32_t> tail{511, 1000, 0, 511, 1000};
  // Has to stop the test when it fails, because the next line steps back five places from the end
  // of the list.
  ASSERT_LE(tail.size(), positions.size());
  EXPECT_EQ(tail, std::vector<int32_t>(positions.end() - 5, positions.end()));
  // Preparing, connecting, the file, finishing.
  EXPECT_EQ(3, box->GetCurrentArea());
}

TEST(TrackerText, OsTextAndEscapes) {
  struct Case {
    const char16_t *in, *out;
  } cases[] = {
      {u"Linux 6.1 build 42", u"Linux 6.1"},
      {u"Windows XP BUILD 2600", u"Windows XP"},
      {u"build 7", u""},
      {u"0123456789012345678901234567890", u"0123456789012345678901234567890"},   // 31: kept
      {u"01234567890123456789012345678901", u"0123456789012345678901234567890"},  // 32: cut to 31
      {u"", u""},
  };
  // The cut at "build" ignores case and takes the blank before it along; a text that starts with
  // the word becomes empty. The limit of 31 applies to what is left.
  for (const Case& c : cases) EXPECT_EQ(c.out, qel::MantisOsText(c.in)) << N(c.in);
  EXPECT_EQ("a&lt;b&gt;&amp;&quot;c&apos;", qel::XmlEscape("a<b>&\"c'"));
  // The blank becomes %20 and not a plus sign, the hyphen is escaped as well, and ü is escaped as
  // its two UTF-8 bytes.
  EXPECT_EQ("A%20b%2Dc%C3%BC", qel::FormEscape(u"A b-cü"));
}

TEST(TrackerReplies, ReadersTakeOnlyTheirOwnLevel) {
  // A sub-project list before the parent's own name must not lend its names to the parent.
  std::vector<WStr> names, ids;
  // Parent's name comes after its sub-projects, so a reader taking the first name it meets would
  // call it "Child". The parent still has to be listed before its child, and the item with the id
  // 3 is dropped because it has no name.
  qel::ReadMantisProjects("<item><subprojects><item><name>Child</name><id>2</id></item></subprojects>"
                          "<name>Parent</name><id>1</id></item><item><id>3</id></item>",
                          names, ids);
  EXPECT_EQ((std::vector<WStr>{u"Parent", u"Parent/Child"}), names);
  EXPECT_EQ((std::vector<WStr>{u"1", u"2"}), ids);

  AStr result;
  WStr error;
  EXPECT_FALSE(qel::ReadMantisReply("<x><faultstring>Denied</faultstring></x>", result, error));
  EXPECT_EQ(u"Denied", error);
  // A page that is neither result nor fault still has to leave an error text, so that the user is
  // told something.
  EXPECT_FALSE(qel::ReadBugZillaReply("<html>oops</html>", result, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(qel::ReadFogBugzReply("<response></response>", result, error));

  // XML-RPC: untyped strings, nested members not taken for the struct's own.
  const std::string s = "<struct><member><name>inner</name><value><struct><member><name>version</name><value>"
                        "<string>wrong</string></value></member></struct></value></member>"
                        "<member><name>version</name><value> 5.1 </value></member></struct>";
  // The member "version" inside "inner" comes first in the text but lies one level deeper, so it
  // is passed over. The right value has no type element and is returned without the blanks around
  // it.
  EXPECT_EQ("5.1", qel::BugZillaMember(s, "version"));
  EXPECT_EQ("", qel::BugZillaMember(s, "missing"));
  // Ids that are not plain digits are not sent back.
  EXPECT_EQ((std::vector<AStr>{"3", "1"}), qel::ReadBugZillaIds("<struct><member><name>ids</name><value><array><data>"
                                                           "<value><int>3</int></value><value><int>1</int>"
                                                           "<x/></value><value><int>4&lt;</int></value>"
                                                           "</data></array></value></member></struct>"));
}

TEST_F(Tracker, ScriptPostSendsFieldsAndFilesAndCompletesTheBoxAreas) {
  AddFile("a.txt", "first", "a.txt");
  AddFile("b.txt", "second", "b.txt");
  TScriptedServer server([](const std::string&) { return Ok("whatever"); });
  TWinHttp http = Client(server, "/upload.php");
  auto box = qel::CreateProgressAlert(u"", 0, u"");
  http.SetProgressBox(box.get());
  qel::TIQEFields fields(nullptr, nullptr);
  fields.AcceptData(true);
  fields.Add(u"Subject", u"crash");
  // The script's answer is the word "whatever", so success cannot depend on what the body says.
  ASSERT_TRUE(http.Post(*FSettings, u"", &fields, FLists)) << N(http.LastErrorStr());
  auto requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(0u, requests[0].find("POST /upload.php HTTP/1.1\r\n"));
  const std::string body = BodyOf(requests[0]);
  EXPECT_EQ("crash", FormField(body, "Subject"));
  // The field is named after the entry in Fields, unlike the command API, where files are numbered
  // File1 and File2.
  EXPECT_NE(std::string::npos, body.find("name=\"a.txt\"; filename=\"a.txt\"\r\nContent-Type: application/octet-stream\r\n\r\nfirst"));
  EXPECT_NE(std::string::npos, body.find("name=\"b.txt\"; filename=\"b.txt\"\r\nContent-Type: application/octet-stream\r\n\r\nsecond"));
  // Preparing, connecting, one area per file, finishing: the last one is current.
  EXPECT_EQ(4, box->GetCurrentArea());

  // No file opens: nothing is sent.
  qel::TTransferLists gone;
  gone.Files = {W((FFolder / "missing").string())};
  gone.SendAs = gone.Fields = {u"missing"};
  EXPECT_FALSE(http.Post(*FSettings, u"", &fields, gone));
  // Still the one request from the successful post. The fields alone are not sent when none of the
  // listed files can be opened.
  EXPECT_EQ(1u, server.Requests().size());
}

}  // namespace
