#pragma once
// The library's HTTP(S) client: uploads a bug report with its files as a multipart/form-data POST to a
// configured script, and carries the request and reply plumbing the issue-tracker uploads use (proxy
// discovery, server and proxy authentication with one resend each, file streaming raw or in Base64,
// reply decoding and a small path-based XML extractor).
//
// The transport is platform/httptransport (certificates always verified, redirects never followed). A
// request is built step by step (OpenRequest, AddHeaderData, SendRequest, SendData, SendFile) and goes
// out as a whole when ReceiveResponse runs.
//
// Authentication: Digest, and Basic only over HTTPS, so a password never crosses the network in the
// clear. Passwords are never put in a URL and never written to the error texts.
//
// One object is used by one thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/httptransport.h"
#include "report/qeldelivery.h"
#include "report/qelfields.h"
#include "report/qelsmtp.h"  // kMultipartBoundary, shared with the mail parts
#include "report/qelstrings.h"

namespace qel {

// The user agent of every request.
extern const char* const kHttpUserAgent;

// Process-wide switches: every text field and header word goes as UTF-8 when on (default off); a
// redirect target is handed to the opener when on (default on).
void SetHttpAlwaysUtf8(bool On);
bool HttpAlwaysUtf8();
void SetOpenRedirectTarget(bool On);
// Who opens a redirect target in the user's browser; none by default (the target is only recorded).
void SetRedirectOpener(std::function<void(const AStr& Url)> Opener);
// The last "Location" a 301, 302 or 303 reply gave.
AStr LastRedirectTarget();

// The first scheme of the offered set (platform::HttpAuth* bits) this client can use: Digest, then
// Basic when the connection is secure; 0 when none.
uint32_t PickAuthScheme(uint32_t Offered, bool Secure);
// "=?UTF-8?B?...?=" when the always-UTF-8 switch is on, the text does not fit the 8-bit code page, or
// it holds a character that would end a quoted header value (double quote, backslash, line break);
// otherwise the 8-bit text.
AStr EncodeHeaderWord(const WStr& Text);
// Replaces "&quot;", "&amp;", "&apos;", "&lt;" and "&gt;" in one pass: a replaced text is never looked
// at again, so "&amp;lt;" becomes "&lt;".
AStr DecodeXmlEntities(std::string_view Text);

// An element found in XML text: from its "<" to just after its closing tag, and its content.
struct TXmlRange {
  size_t Begin = 0;
  size_t ContentBegin = 0;
  size_t ContentEnd = 0;
  size_t End = 0;
};
// The elements of the tag ("<item>", or "<item" to take attributes too; case ignored) in the text, each
// with its nested elements of the same tag inside it. An unclosed element ends the search.
std::vector<TXmlRange> FindXmlElements(std::string_view Xml, std::string_view Tag);
// An element's content: trimmed, without a surrounding CDATA wrapper.
AStr XmlElementText(std::string_view Content);
// The text of the first element of the tag, or empty.
AStr FirstXmlElementText(std::string_view Xml, std::string_view Tag);

// The issue trackers' vocabularies; a list whose name ends in "Projects" holds, for each entry of its
// partner list, the project the entry belongs to.
struct TTrackerVocabulary {
  std::vector<WStr> Projects, ProjectIds;
  std::vector<WStr> Areas, AreaProjects;
  std::vector<WStr> Versions, VersionProjects;
  std::vector<WStr> Users, UserIds, UserProjects;
  std::vector<WStr> Categories;
  std::vector<WStr> Priorities, PriorityIds;
  std::vector<WStr> Severities, SeverityIds;
  std::vector<WStr> Oss, Platforms;
};

// What a tracker upload files from the report.
struct TTrackerCase {
  WStr Title, Description;
  WStr CallstackCrc, OperatingSystem, Version, ComputerName, Sender;
  WStr AssignTo, Area, Project;
};

// A file to upload: the form field it fills, the name it is sent as and where it is read from.
struct TWinHttpFile {
  WStr FieldName;
  WStr SendAsName;
  std::string Path;
};

// Position of the progress box (0..1000 in its current area).
using THttpProgress = std::function<void(int32_t Position)>;

class IProgressAlert;

class TWinHttp {
 public:
  // Server: "[scheme://]host[:port][/path]". A port in the text is used when Port is 0.
  TWinHttp(const WStr& Server, THttpProgress Progress, const WStr& ProxyPassword, const WStr& ProxyUser,
           const WStr& ProxyBypass, const WStr& ProxyServer, const WStr& TrackerPassword,
           const WStr& TrackerUser, const WStr& HttpPassword, const WStr& HttpUser, bool IgnoreRedirect,
           uint32_t Port, bool Ssl);

  bool Connect();
  bool OpenRequest(const AStr& Path, const AStr& Verb);
  // One "Name: value" line; false for a line holding a line break.
  bool AddHeaderData(const AStr& Header);
  bool SendRequest(const AStr& Data, uint64_t SizeToFollow);
  bool SendData(const AStr& Data);
  // Streams the file from its start, raw or as Base64 (1,536-byte blocks, 2,048 characters each).
  bool SendFile(std::FILE* File, uint64_t Size, bool Base64);
  bool SendFile(int Fd, uint64_t Size, bool Base64);
  bool ReceiveResponse(AStr& Reply);
  // Reads the proxy from the environment ("https_proxy" or "http_proxy", "no_proxy"); at most once.
  bool AutoConfigProxy();
  void SetProgress(int32_t Position);
  // The delivery's progress box: positions go to it too, and each file sent completes one of its areas.
  void SetProgressBox(IProgressAlert* Box) { FBox = Box; }

  // GET with the resends authentication asks for.
  bool Get(const AStr& Path, AStr& Reply);
  // The multipart upload of the fields and files (files that cannot be opened are left out). Sender:
  // the "From" header's text, or empty for none.
  bool InternalPost(const AStr& Path, const WStr& Sender, AStr& Reply, IQEFields* Fields,
                    const std::vector<TWinHttpFile>& Files);
  // The same over files already open: names parallel to the open lists, descriptors below 0 left out.
  bool InternalPost(const AStr& Path, const WStr& Sender, AStr& Reply, IQEFields* Fields,
                    const std::vector<WStr>& FieldNames, const std::vector<WStr>& SendAsNames,
                    const TOpenAttachments& Open);
  // The script upload: opens the attachment files, posts the fields and files to the server text's path
  // (the reply is not examined) and closes the files.
  bool Post(IQESettings& Settings, const WStr& Sender, IQEFields* Fields, const TTransferLists& Lists);

  // Issue trackers (qeltracker_*.cpp). Each upload opens the files, discovers the tracker and logs on
  // once per object, files the case and attaches the files; false with LastErrorStr on any failure.
  bool InitFogBugz();
  bool FogBugzCall(const AStr& Command, const std::vector<std::pair<AStr, WStr>>& Arguments, AStr& Reply);
  bool UploadBugToFogBugz(IQESettings& Settings, const TTrackerCase& Case, const TTransferLists& Lists,
                          IQEFields* Fields);
  bool InitBugZilla();
  bool UploadBugToBugZilla(IQESettings& Settings, const TTrackerCase& Case, const TTransferLists& Lists);
  bool VerifyBugZillaUser(const WStr& UserName);
  bool InitMantis();
  bool UploadBugToMantis(IQESettings& Settings, const TTrackerCase& Case, const TTransferLists& Lists);

  const TTrackerVocabulary& Vocabulary() const { return FVocabulary; }
  const WStr& TrackerVersion() const { return FVersion; }
  const AStr& Script() const { return FScript; }
  bool ServerOk() const { return FServerOk; }
  bool LogonOk() const { return FLogonOk; }

  // Path "<a>|<b>|...": see the source for the matching rules.
  static void ExtractXml(std::string_view Xml, const AStr& ElementPath, AStr& Result, std::vector<WStr>* List,
                         bool Resolve, const AStr* WantedName, const AStr& NameElement, int32_t ExtractLevel);
  static bool CheckListValue(WStr& Value, const std::vector<WStr>& List, const std::vector<WStr>* Ids);
  static bool CheckDoubleListValue(WStr& Value, const std::vector<WStr>& List, const std::vector<WStr>* Ids,
                                   const std::vector<WStr>& ProjectList, const WStr& Project);

  const AStr& Server() const { return FServer; }
  const AStr& Url() const { return FUrl; }
  uint32_t Port() const { return FPort; }
  uint32_t LastErrorNo() const { return FLastErrorNo; }
  const WStr& LastErrorStr() const { return FLastErrorStr; }
  bool RetrySend() const { return FRetrySend; }
  bool AuthRequested() const { return FAuthRequested; }
  bool AuthAccepted() const { return FAuthAccepted; }
  uint32_t ServerAuthScheme() const { return FServerAuthScheme; }
  const AStr& ProxyServer() const { return FProxyServer; }

 private:
  void SetLastError(uint32_t Code, const AStr& Text);
  AStr RequestUrl(const AStr& Path) const;
  void AreaDone();
  // One POST of head, file (raw or Base64; none when Fd < 0) and tail, sent again while a resend is
  // asked for; the box goes back to where the first try began.
  bool PostBody(const AStr& Path, const AStr& ContentType, const AStr& Head, int Fd, uint64_t Size, bool Base64,
                const AStr& Tail, AStr& Reply);
  bool BugZillaCall(const AStr& Method, const AStr& Members, bool Logon, int Fd, uint64_t Size, AStr& Result);
  bool MantisCall(const AStr& Method, const AStr& First, const AStr& Second, bool Logon, int Fd, uint64_t Size,
                  AStr& Result);
  void ReadBugZillaVocabulary(bool Logon);

  AStr FServer;
  AStr FUrl;
  bool FSsl = false;
  uint32_t FPort = 0;
  bool FIgnoreRedirect = false;
  WStr FBugTrackerUser, FBugTrackerPassword;
  WStr FHttpAuthUser, FHttpAuthPassword;
  WStr FProxyUser, FProxyPassword;
  AStr FProxyServer, FProxyBypass;
  uint32_t FLastErrorNo = 0;
  WStr FLastErrorStr;
  bool FProxyDone = false;
  THttpProgress FProgress;
  int32_t FPosition = 0;
  bool FRetrySend = false;
  bool FServerAuthDone = false;
  uint32_t FServerAuthScheme = 0;
  bool FProxyAuthDone = false;
  uint32_t FProxyAuthScheme = 0;
  bool FAuthRequested = false;
  bool FAuthAccepted = false;
  bool FOpen = false;
  platform::HttpRequest FRequest;
  IProgressAlert* FBox = nullptr;
  AStr FScript;
  bool FServerOk = false;
  bool FLogonOk = false;
  WStr FVersion;
  TTrackerVocabulary FVocabulary;
};

}  // namespace qel
