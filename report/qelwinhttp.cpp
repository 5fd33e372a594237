/*
 * Sends HTTP requests for report uploads and searches XML replies by scanning their text. A
 * request goes through OpenRequest, AddHeaderData, SendRequest, SendData or SendFile, and
 * ReceiveResponse, in that order; the steps before the last only fill FRequest, and
 * ReceiveResponse does the transfer. Get, PostBody and InternalPost run this sequence in a loop
 * and repeat it when a 401 or 407 answer has led to credentials worth trying. The tracker code
 * builds on these three, on the XML search and on the two list checks. The UTF-8 and redirect
 * settings are shared by the whole process under one lock.
 */
#include "report/qelwinhttp.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/codepage.h"
#include "platform/utf16.h"
#include "report/qelcrypt.h"
#include "report/qelprocess.h"
#include "report/qelprogress.h"

namespace qel {

const char* const kHttpUserAgent = "qelExcept/4.0";

namespace {

// The transport's codes go out with this offset, above the operating system's error numbers.
constexpr uint32_t kTransportErrorBase = 12000;
// Raw and Base64 block sizes of file streaming.
constexpr size_t kRawBlock = 2048;
// Divisible by 3, so a full block of 1536 bytes becomes exactly 2048 characters without padding
// and the encoded blocks can simply be joined. A size that is not a multiple of 3 would put
// padding in the middle of the stream.
constexpr size_t kBase64Block = 1536;
// Authentication gives at most one resend for the server and one for the proxy; a proxy found by
// discovery is tried inside the same receive. A bound keeps a misbehaving peer from looping us.
constexpr int kMaxSends = 3;

// Guards the four variables below it, which can be set from other threads while a request runs.
std::mutex gSwitchLock;
bool gAlwaysUtf8 = false;
bool gOpenRedirectTarget = true;
std::function<void(const AStr&)> gRedirectOpener;
AStr gLastRedirectTarget;

AStr Narrow(const WStr& Text) { return WideStrToUtf8(Text); }

bool Fits8Bit(const WStr& Text) { return !HasNonAnsiChars(Text); }

AStr To8Bit(const WStr& Text) {
  std::string bytes;
  platform::EncodeCodePage(1252, Text, bytes);
  return bytes;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Folds ASCII letters only; bytes of other characters must be identical. A Sub that would reach
// past the end of Text is no match, so callers need not check the remaining length.
bool MatchNoCase(std::string_view Text, size_t At, std::string_view Sub) {
  if (At + Sub.size() > Text.size()) return false;
  for (size_t i = 0; i < Sub.size(); ++i)
    if (LowerAscii(Text[At + i]) != LowerAscii(Sub[i])) return false;
  return true;
}

bool SameTextA(std::string_view A, std::string_view B) { return A.size() == B.size() && MatchNoCase(A, 0, B); }


struct TXmlTag {
  AStr Open;        // "<item>" or "<item" (then attributes may follow)
  AStr Close;       // "</item>"
  bool Attributes;  // written without ">"
};

// Accepts a tag with or without brackets. Without the closing bracket the tag may carry
// attributes, so plain item matches an element with attributes, while the fully bracketed form
// matches the bare tag alone.
TXmlTag MakeTag(std::string_view Text) {
  TXmlTag tag;
  AStr t = TrimmedStrA(Text);
  if (t.empty() || t[0] != '<') t.insert(t.begin(), '<');
  tag.Attributes = t.back() != '>';
  tag.Open = t;
  // The name is what remains without the brackets: a bracketed item has six characters and leaves
  // four.
  AStr name = t.substr(1, tag.Attributes ? AStr::npos : t.size() - 2);
  tag.Close = "</" + name + ">";
  return tag;
}

// An opening tag at At: its end (just after ">"), self-closing flag; npos when none starts there.
size_t OpenTagEnd(std::string_view Text, size_t At, const TXmlTag& Tag, bool& SelfClosing) {
  SelfClosing = false;
  if (!MatchNoCase(Text, At, Tag.Open)) return std::string_view::npos;
  size_t after = At + Tag.Open.size();
  if (!Tag.Attributes) return after;
  if (after >= Text.size()) return std::string_view::npos;
  char next = Text[after];
  // The name has to end here, otherwise a search for item would also match items.
  if (next != '>' && next != '/' && next != ' ' && next != '\t' && next != '\r' && next != '\n')
    return std::string_view::npos;
  size_t close = Text.find('>', after);
  if (close == std::string_view::npos) return close;
  // Reached only for tags that may carry attributes; a tag given with its closing bracket is not
  // reported as self-closing.
  SelfClosing = Text[close - 1] == '/';
  return close + 1;
}

using TXmlElement = TXmlRange;

// Elements of the tag inside [Begin, End), each with its nested opening and closing tags matched.
std::vector<TXmlElement> FindElements(std::string_view Text, size_t Begin, size_t End, const TXmlTag& Tag) {
  std::vector<TXmlElement> found;
  // Cuts off the tail only, so searches cannot run past End while positions still count from the
  // start of Text.
  std::string_view range = Text.substr(0, End);
  size_t pos = Begin;
  while (pos < End) {
    size_t lt = range.find('<', pos);
    if (lt == std::string_view::npos) break;
    bool selfClosing = false;
    size_t contentBegin = OpenTagEnd(range, lt, Tag, selfClosing);
    if (contentBegin == std::string_view::npos) {
      pos = lt + 1;
      continue;
    }
    if (selfClosing) {
      // A self-closing element is reported with empty content: its begin and end are the same
      // position.
      found.push_back({lt, contentBegin, contentBegin, contentBegin});
      pos = contentBegin;
      continue;
    }
    // Counts how deep elements of the same name are nested. For one item inside another, depth
    // goes 1, 2, 1, 0, so the outer element ends at the second closing tag and not at the first.
    int depth = 1;
    size_t scan = contentBegin;
    size_t closeAt = std::string_view::npos;
    while (scan < End) {
      size_t next = range.find('<', scan);
      if (next == std::string_view::npos) break;
      if (MatchNoCase(range, next, Tag.Close)) {
        if (--depth == 0) {
          closeAt = next;
          break;
        }
        scan = next + Tag.Close.size();
        continue;
      }
      bool nestedSelf = false;
      size_t nestedEnd = OpenTagEnd(range, next, Tag, nestedSelf);
      if (nestedEnd != std::string_view::npos) {
        if (!nestedSelf) ++depth;
        scan = nestedEnd;
        continue;
      }
      scan = next + 1;
    }
    if (closeAt == std::string_view::npos) break;  // unclosed: nothing after it is well formed
    found.push_back({lt, contentBegin, closeAt, closeAt + Tag.Close.size()});
    // The search goes on behind the whole element, so one of the same name nested inside it is not
    // reported separately.
    pos = closeAt + Tag.Close.size();
  }
  return found;
}

// A search along a path of tags, one tag per level. Chain holds the element being visited at each
// level, and FirstChain keeps a copy from the first hit, so that ExtractXml can return the text of
// an outer level as well as the innermost. The view in Xml must outlive the search.
struct TXmlSearch {
  std::string_view Xml;
  std::vector<TXmlTag> Tags;
  std::vector<WStr>* List = nullptr;
  bool Resolve = false;
  const AStr* WantedName = nullptr;
  AStr NameElement;
  std::vector<TXmlElement> Chain;
  bool Found = false;
  std::vector<TXmlElement> FirstChain;

  // The element's text, or false when the element is not one of those asked for.
  bool Candidate(const TXmlElement& E, AStr& Text) const {
    std::string_view content = Xml.substr(E.ContentBegin, E.ContentEnd - E.ContentBegin);
    // There are three modes. Without NameElement the element's own text counts. With it, the text
    // of the child of that name counts. With Resolve as well, the element is taken as a name and
    // value pair: its name must equal NameElement, and the string after it is the text.
    if (NameElement.empty()) {
      Text = XmlElementText(content);
      return true;
    }
    TXmlTag nameTag = MakeTag(Resolve ? AStr("<name>") : "<" + NameElement + ">");
    auto names = FindElements(content, 0, content.size(), nameTag);
    if (names.empty()) return false;
    AStr name = XmlElementText(content.substr(names[0].ContentBegin, names[0].ContentEnd - names[0].ContentBegin));
    if (!Resolve) {
      Text = name;
      return true;
    }
    if (!SameTextA(name, NameElement)) return false;
    // Starts behind the closing tag of the name, so that only a string following the name can be
    // its value.
    size_t after = names[0].ContentEnd + nameTag.Close.size();
    auto strings = FindElements(content, after, content.size(), MakeTag("<string>"));
    // A pair whose name fits but which holds no string is still a match, with empty text.
    Text = strings.empty() ? AStr()
                           : XmlElementText(content.substr(strings[0].ContentBegin,
                                                        strings[0].ContentEnd - strings[0].ContentBegin));
    return true;
  }

  // False once the search is over.
  bool Walk(size_t Level, size_t Begin, size_t End) {
    // Each deeper tag is searched only inside the content of the element found one level up. A
    // false from below is passed up through all levels and ends the search.
    for (const TXmlElement& e : FindElements(Xml, Begin, End, Tags[Level])) {
      Chain[Level] = e;
      if (Level + 1 < Tags.size()) {
        if (!Walk(Level + 1, e.ContentBegin, e.ContentEnd)) return false;
        continue;
      }
      AStr text;
      if (!Candidate(e, text)) continue;
      if (WantedName && !SameTextA(text, *WantedName)) continue;
      if (!Found) {
        Found = true;
        FirstChain = Chain;
      }
      // Without a list the first hit is enough. With one, the walk goes on and collects the text
      // of each hit.
      if (!List) return false;
      List->push_back(Utf8ToWideStr(text));
    }
    return true;
  }
};

}  // namespace

AStr XmlElementText(std::string_view Content) {
  AStr text = TrimmedStrA(Content);
  // The opening mark of a CDATA section has 9 characters and the closing one 3, hence the 12. The
  // size test keeps the two from overlapping, and a section of exactly 12 characters gives an
  // empty text.
  if (text.size() >= 12 && text.compare(0, 9, "<![CDATA[") == 0 && text.compare(text.size() - 3, 3, "]]>") == 0)
    return text.substr(9, text.size() - 12);
  return text;
}

std::vector<TXmlRange> FindXmlElements(std::string_view Xml, std::string_view Tag) {
  if (TrimmedStrA(Tag).empty()) return {};
  return FindElements(Xml, 0, Xml.size(), MakeTag(Tag));
}

// A missing element and an empty one both give an empty string; a caller that must tell them apart
// needs FindXmlElements.
AStr FirstXmlElementText(std::string_view Xml, std::string_view Tag) {
  auto found = FindXmlElements(Xml, Tag);
  if (found.empty()) return AStr();
  return XmlElementText(Xml.substr(found[0].ContentBegin, found[0].ContentEnd - found[0].ContentBegin));
}

void SetHttpAlwaysUtf8(bool On) {
  std::lock_guard<std::mutex> lock(gSwitchLock);
  gAlwaysUtf8 = On;
}

bool HttpAlwaysUtf8() {
  std::lock_guard<std::mutex> lock(gSwitchLock);
  return gAlwaysUtf8;
}

void SetOpenRedirectTarget(bool On) {
  std::lock_guard<std::mutex> lock(gSwitchLock);
  gOpenRedirectTarget = On;
}

void SetRedirectOpener(std::function<void(const AStr&)> Opener) {
  std::lock_guard<std::mutex> lock(gSwitchLock);
  gRedirectOpener = std::move(Opener);
}

AStr LastRedirectTarget() {
  std::lock_guard<std::mutex> lock(gSwitchLock);
  return gLastRedirectTarget;
}

// Digest is preferred, as it does not send the password itself. Basic sends it merely
// Base64-encoded and is therefore taken only when Secure is set. Zero means that no offered scheme
// is acceptable, and the callers then do not resend.
uint32_t PickAuthScheme(uint32_t Offered, bool Secure) {
  if (Offered & platform::HttpAuthDigest) return platform::HttpAuthDigest;
  if (Secure && (Offered & platform::HttpAuthBasic)) return platform::HttpAuthBasic;
  return 0;
}

AStr EncodeHeaderWord(const WStr& Text) {
  bool plain = !HttpAlwaysUtf8() && Fits8Bit(Text);
  // A quote or backslash would disturb the quoted string in which names are placed, and a line
  // break would end the header. Such text goes out as an encoded word: a"b becomes
  // =?UTF-8?B?YSJi?=.
  for (WChar c : Text)
    if (c == u'"' || c == u'\\' || c == u'\r' || c == u'\n') plain = false;
  if (plain) return To8Bit(Text);
  return "=?UTF-8?B?" + Base64EncodeStr(WideStrToUtf8(Text)) + "?=";
}

// Works in one pass from left to right and does not look at its own output again, so &amp;lt;
// becomes &lt; and not a bracket. An ampersand that starts none of the five entities is copied
// unchanged, numeric references included.
AStr DecodeXmlEntities(std::string_view Text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  AStr out;
  out.reserve(Text.size());
  size_t i = 0;
  while (i < Text.size()) {
    bool replaced = false;
    if (Text[i] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        if (Text.compare(i, entity.size(), entity) == 0) {
          out += ch;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += Text[i++];
  }
  return out;
}

TWinHttp::TWinHttp(const WStr& Server, THttpProgress Progress, const WStr& ProxyPassword, const WStr& ProxyUser,
                   const WStr& ProxyBypass, const WStr& ProxyServer, const WStr& TrackerPassword,
                   const WStr& TrackerUser, const WStr& HttpPassword, const WStr& HttpUser, bool IgnoreRedirect,
                   uint32_t Port, bool Ssl)
    : FSsl(Ssl),
      FPort(Port & 0xFFFF),
      FIgnoreRedirect(IgnoreRedirect),
      FBugTrackerUser(TrackerUser),
      FBugTrackerPassword(TrackerPassword),
      FHttpAuthUser(HttpUser),
      FHttpAuthPassword(HttpPassword),
      FProxyUser(ProxyUser),
      FProxyPassword(ProxyPassword),
      FProxyServer(Narrow(ProxyServer)),
      FProxyBypass(Narrow(ProxyBypass)),
      FProgress(std::move(Progress)) {
  // Splits Server into its parts: host:8080/tracker gives FServer host, FPort 8080 and FUrl
  // /tracker. A scheme in the text is dropped without effect, because the Ssl argument alone
  // decides on encryption. The path is cut off before the port is looked for, so a colon in the
  // path is not taken for one.
  AStr text = Narrow(Server);
  if (size_t scheme = text.find("://"); scheme != AStr::npos) text.erase(0, scheme + 3);
  if (size_t slash = text.find('/'); slash != AStr::npos) {
    FUrl = text.substr(slash);
    text.erase(slash);
  }
  // "host:port": the port goes to its own field, so the host name is looked up without it.
  if (size_t colon = text.rfind(':'); colon != AStr::npos && text.find(']', colon) == AStr::npos) {
    // A bracketed IPv6 host without a port does not get here, since a ] follows its last colon.
    AStr portText = text.substr(colon + 1);
    bool digits = !portText.empty() && portText.size() <= 5;
    for (char c : portText) digits = digits && c >= '0' && c <= '9';
    if (digits) {
      // A port passed as an argument wins over the one in the text, but the text is shortened in
      // both cases.
      if (FPort == 0) FPort = static_cast<uint32_t>(std::atoi(portText.c_str())) & 0xFFFF;
      text.erase(colon);
    }
  }
  FServer = text;
}

void TWinHttp::SetLastError(uint32_t Code, const AStr& Text) {
  FLastErrorNo = Code;
  FLastErrorStr = Utf8ToWideStr(Text);
}

// The position is also remembered in FPosition, so that a resend can put the display back to where
// the first attempt began.
void TWinHttp::SetProgress(int32_t Position) {
  FPosition = Position;
  if (FBox) FBox->SetPosition(Position);
  if (FProgress) FProgress(Position);
}

void TWinHttp::AreaDone() {
  FPosition = 0;
  if (FBox) FBox->AreaDone();
}

// Port 0 stands for the scheme's default and is left out of the URL. An empty path becomes a
// single slash.
AStr TWinHttp::RequestUrl(const AStr& Path) const {
  AStr url = (FSsl ? "https://" : "http://") + FServer;
  if (FPort != 0) url += ":" + IntToDecA(static_cast<int32_t>(FPort));
  if (Path.empty() || Path[0] != '/') url += '/';
  return url + Path;
}

// Opens no connection; it only checks the host name. White space or one of the URL's separators in
// it would make the finished URL mean another host or path.
bool TWinHttp::Connect() {
  if (FServer.empty() || FServer.find_first_of(" \t\r\n/?#@") != AStr::npos) {
    SetLastError(kTransportErrorBase + 5, "The server name is not valid");
    return false;
  }
  return true;
}

bool TWinHttp::OpenRequest(const AStr& Path, const AStr& Verb) {
  if (!Connect()) return false;
  // Spaces and control characters are refused, as they would break up the request line. The cast
  // to unsigned keeps bytes above 127 from counting as negative and being refused too.
  for (char c : Path + Verb)
    if (static_cast<unsigned char>(c) <= ' ') {
      SetLastError(kTransportErrorBase + 5, "The request path is not valid");
      return false;
    }
  // Starts from an empty request, so a resend does not carry the headers or the body of the
  // attempt before it.
  FRequest = platform::HttpRequest{};
  FRequest.verb = Verb;
  FRequest.url = RequestUrl(Path);
  FRequest.userAgent = kHttpUserAgent;
  FRequest.proxy = FProxyServer;
  FRequest.proxyBypass = FProxyBypass;
  // The scheme is zero until a 401 answer has set it, so the first request goes out without
  // credentials. Later requests of the same object send them straight away.
  if (FServerAuthScheme != 0) {
    FRequest.server = {FServerAuthScheme, Narrow(FHttpAuthUser), Narrow(FHttpAuthPassword)};
    FRetrySend = true;
  }
  FOpen = true;
  return true;
}

bool TWinHttp::AddHeaderData(const AStr& Header) {
  // A line break would let the text start a header of its own. The request must be open already,
  // because OpenRequest discards the headers added before it.
  if (!FOpen || Header.find_first_of("\r\n") != AStr::npos || Header.find(':') == AStr::npos) {
    SetLastError(kTransportErrorBase + 4, "The header is not valid");
    return false;
  }
  FRequest.headers.push_back(Header);
  return true;
}

bool TWinHttp::SendRequest(const AStr& Data, uint64_t SizeToFollow) {
  FRetrySend = false;
  if (!FOpen) {
    SetLastError(kTransportErrorBase + 17, "No request is open");
    return false;
  }
  if (FProxyAuthScheme != 0) {
    FRequest.proxyAuth = {FProxyAuthScheme, Narrow(FProxyUser), Narrow(FProxyPassword)};
    FRetrySend = true;
  }
  FRequest.body.clear();
  // SizeToFollow only reserves memory, to avoid repeated copying while the parts are appended;
  // nothing checks it against what really follows.
  FRequest.body.reserve(Data.size() + SizeToFollow);
  FRequest.body += Data;
  return true;
}

bool TWinHttp::SendData(const AStr& Data) {
  if (!FOpen) return false;
  FRequest.body += Data;
  return true;
}

bool TWinHttp::SendFile(std::FILE* File, uint64_t Size, bool Base64) {
  // The file is read through its descriptor, which does not see data still waiting in the stream's
  // buffer, so that is written out first.
  if (!File || std::fflush(File) != 0) return false;
  return SendFile(fileno(File), Size, Base64);
}

bool TWinHttp::SendFile(int Fd, uint64_t Size, bool Base64) {
  if (!FOpen || Fd < 0) return false;
  const size_t block = Base64 ? kBase64Block : kRawBlock;
  std::string buffer(block, '\0');
  uint64_t done = 0;
  while (done < Size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(block, Size - done));
    // Read by offset: a resend streams the file again from its start.
    ssize_t got = ::pread(Fd, buffer.data(), want, static_cast<off_t>(done));
    // The callers have announced Size bytes, so a file that has become shorter meanwhile is an
    // error and is not sent cut off.
    if (got != static_cast<ssize_t>(want)) {
      SetLastError(kTransportErrorBase + 3, "The file could not be read");
      return false;
    }
    if (Base64)
      FRequest.body += Base64EncodeBuf(buffer.data(), static_cast<int32_t>(want));
    else
      FRequest.body.append(buffer.data(), want);
    done += want;
    // Progress in thousandths: 1536 of 3000 bytes give 512. Size cannot be zero here, as the loop
    // would not have been entered.
    SetProgress(static_cast<int32_t>(done * 1000 / Size));
  }
  return true;
}

// Takes the proxy from the environment. The variable for the scheme comes before the general one,
// lower case before upper case, and the first non-empty value wins. FProxyDone makes this happen
// once per object.
bool TWinHttp::AutoConfigProxy() {
  FProxyDone = true;
  const char* names[] = {FSsl ? "https_proxy" : "http_proxy", FSsl ? "HTTPS_PROXY" : "HTTP_PROXY", "all_proxy",
                         "ALL_PROXY"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) {
      FProxyServer = value;
      break;
    }
  }
  if (FProxyServer.empty()) return false;
  const char* bypass = std::getenv("no_proxy");
  if (!bypass) bypass = std::getenv("NO_PROXY");
  FProxyBypass = bypass ? bypass : "";
  // The request was already built without a proxy, so it is updated along with the fields that
  // later requests use.
  FRequest.proxy = FProxyServer;
  FRequest.proxyBypass = FProxyBypass;
  return true;
}

// Performs the prepared request and decides through FRetrySend whether the calling loop should try
// again. On failure Reply stays empty and the last error holds either an offset transport code or
// the HTTP status.
bool TWinHttp::ReceiveResponse(AStr& Reply) {
  Reply.clear();
  if (!FOpen) {
    FRetrySend = false;
    SetLastError(kTransportErrorBase + 17, "No request is open");
    return false;
  }
  platform::HttpReply reply;
  int code = 0;
  std::string text;
  bool received = platform::HttpPerform(FRequest, reply, code, text);
  // The environment's proxy is tried only when the direct attempt failed and no proxy was
  // configured.
  if (!received && FProxyServer.empty() && !FProxyDone && AutoConfigProxy())
    received = platform::HttpPerform(FRequest, reply, code, text);
  if (!received) {
    // Our transport has already retried what can be retried: resending would only fail again.
    FRetrySend = false;
    // A transport code of 7 is reported as 12007, so it cannot be mistaken for an HTTP status.
    SetLastError(kTransportErrorBase + static_cast<uint32_t>(code), text);
    return false;
  }
  const long status = reply.status;
  bool ok = false;
  if (status == 200) {
    FAuthAccepted = FAuthRequested;
    ok = true;
  } else if (status == 301 || status == 302 || status == 303) {
    AStr location = platform::HttpHeaderValue(reply, "Location");
    // A redirect is not followed. With a Location header the request counts as delivered, and the
    // target is stored and handed to the opener; without one it is an error like other statuses.
    if (!location.empty()) {
      std::function<void(const AStr&)> opener;
      {
        std::lock_guard<std::mutex> lock(gSwitchLock);
        gLastRedirectTarget = location;
        if (gOpenRedirectTarget && !FIgnoreRedirect) opener = gRedirectOpener;
      }
      // The opener was copied under the lock and is called after its release, so it may itself use
      // the functions that take the lock.
      if (opener) opener(location);
      FAuthAccepted = FAuthRequested;
      ok = true;
    }
  } else if (status == 401) {
    FRetrySend = false;
    // The first 401 records that the server wants a log-on. Another one means that the account was
    // not accepted, and a later success turns FAuthAccepted on.
    if (FAuthRequested)
      FAuthAccepted = false;
    else
      FAuthRequested = true;
    if (!FServerAuthDone && !FHttpAuthUser.empty()) {
      // Credentials are picked once per object. If they are refused, the next 401 finds this flag
      // set and the loop ends instead of repeating them.
      FServerAuthDone = true;
      FServerAuthScheme = PickAuthScheme(platform::HttpOfferedSchemes(reply, false), FSsl);
      FRetrySend = FServerAuthScheme != 0;
    }
  } else if (status == 407) {
    FRetrySend = false;
    // The same single attempt as for the server, but with the proxy's own account and flags, so
    // one request can pass through both.
    if (!FProxyAuthDone && !FProxyUser.empty()) {
      FProxyAuthDone = true;
      FProxyAuthScheme = PickAuthScheme(platform::HttpOfferedSchemes(reply, true), FSsl);
      FRetrySend = FProxyAuthScheme != 0;
    }
  }
  if (!ok) {
    // SendRequest may have set the flag because of proxy credentials; another status would come
    // back the same, so the loop has to stop.
    if (status != 401 && status != 407) FRetrySend = false;
    SetLastError(static_cast<uint32_t>(status), "The server answered with status " + IntToDecA(static_cast<int32_t>(status)));
    return false;
  }
  // The whole body is decoded before a caller searches it, so the XML helpers work on text in
  // which the entities are already replaced.
  Reply = DecodeXmlEntities(reply.body);
  return true;
}

bool TWinHttp::Get(const AStr& Path, AStr& Reply) {
  for (int send = 0; send < kMaxSends; ++send) {
    if (!OpenRequest(Path, "GET") || !SendRequest(AStr(), 0)) return false;
    if (ReceiveResponse(Reply)) return true;
    if (!FRetrySend) return false;
  }
  return false;
}

// Turns the file records into the parallel lists that the other overload expects. The attachments
// object has to live until that call returns, as its handles are read during sending.
bool TWinHttp::InternalPost(const AStr& Path, const WStr& Sender, AStr& Reply, IQEFields* Fields,
                            const std::vector<TWinHttpFile>& Files) {
  std::vector<WStr> paths, fieldNames, sendAsNames;
  for (const TWinHttpFile& file : Files) {
    paths.push_back(platform::FromUtf8(file.Path));
    fieldNames.push_back(file.FieldName);
    sendAsNames.push_back(file.SendAsName);
  }
  TOpenAttachments open;
  OpenAttachmentFileHandles(paths, open);
  return InternalPost(Path, Sender, Reply, Fields, fieldNames, sendAsNames, open);
}

// Builds the text of the fields and the head of each file part once, then puts the body together
// anew for each attempt. The names in FieldNames and SendAsNames belong to the handles by index,
// and a list that is too short gives empty names.
bool TWinHttp::InternalPost(const AStr& Path, const WStr& Sender, AStr& Reply, IQEFields* Fields,
                            const std::vector<WStr>& FieldNames, const std::vector<WStr>& SendAsNames,
                            const TOpenAttachments& Open) {
  const AStr boundary = kMultipartBoundary;
  const bool alwaysUtf8 = HttpAlwaysUtf8();
  AStr head;
  if (Fields) {
    Fields->Lock();
    for (int32_t i = 0; i < Fields->GetItemCount(); ++i) {
      WStr name = Fields->GetItem(i);
      WStr value = Fields->GetContent(name);
      AStr bytes;
      // A value goes out as plain 8-bit text when its characters allow that and UTF-8 is not
      // forced, otherwise as UTF-8 in Base64. The part's charset and transfer encoding below
      // depend on the same flag and must agree with the bytes.
      bool plain = !alwaysUtf8 && Fits8Bit(value);
      if (plain) {
        bytes = To8Bit(value);
        // A value holding the boundary would end its part early: it goes encoded instead.
        plain = bytes.find(boundary) == AStr::npos;
      }
      if (!plain) bytes = Base64EncodeStr(WideStrToUtf8(value));
      head += "\r\n--" + boundary + "\r\n";
      head += "Content-Disposition: form-data; name=\"" + EncodeHeaderWord(name) + "\"\r\n";
      head += AStr("Content-Type: text/plain; charset=\"") + (plain ? "iso-8859-1" : "utf-8") + "\"\r\n";
      head += AStr("Content-Transfer-Encoding: ") + (plain ? "8bit" : "base64") + "\r\n";
      head += "\r\n" + bytes;
    }
    Fields->Unlock();
  }
  struct TPart {
    int Fd;
    uint64_t Size;
    AStr Head;
  };
  std::vector<TPart> parts;
  for (size_t i = 0; i < Open.Handles.size() && i < Open.Sizes.size(); ++i) {
    // Files that were not opened are left out, but the index still counts them, so the names of
    // the later files stay matched.
    if (Open.Handles[i] < 0) continue;
    const WStr field = i < FieldNames.size() ? FieldNames[i] : WStr();
    const WStr sendAs = i < SendAsNames.size() ? SendAsNames[i] : WStr();
    AStr partHead = "\r\n--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"" +
                    EncodeHeaderWord(field) + "\"; filename=\"" + EncodeHeaderWord(sendAs) + "\"\r\n" +
                    "Content-Type: application/octet-stream" + "\r\n\r\n";
    parts.push_back({Open.Handles[i], Open.Sizes[i], partHead});
  }
  const AStr closing = "\r\n--" + boundary + "--" + "\r\n";
  // Counts what comes after the fields: the closing boundary plus the head and the content of each
  // file. The fields themselves are passed to SendRequest as its data.
  uint64_t follow = closing.size();
  for (const TPart& p : parts) follow += p.Head.size() + p.Size;

  // Remembered before the first attempt, because AreaDone moves the progress on with each file and
  // a resend has to begin again from here.
  const int32_t firstArea = FBox ? FBox->GetCurrentArea() : 0;
  const int32_t firstPosition = FPosition;
  for (int send = 0; send < kMaxSends; ++send) {
    if (send > 0) {
      if (FBox) FBox->SetCurrentArea(firstArea);
      SetProgress(firstPosition);
    }
    // The steps are chained, so the first that fails skips the rest and leaves its own error in
    // place.
    bool sent = OpenRequest(Path, "POST") &&
                AddHeaderData("Content-Type: multipart/form-data; boundary=" + boundary) &&
                (Sender.empty() || AddHeaderData("From: " + EncodeHeaderWord(Sender))) &&
                SendRequest(head, follow);
    for (size_t i = 0; sent && i < parts.size(); ++i) {
      sent = SendData(parts[i].Head) && SendFile(parts[i].Fd, parts[i].Size, false);
      if (sent) AreaDone();
    }
    // SendRequest sets the resend flag from the proxy credentials; a failed receive decides it anew.
    if (!sent || !SendData(closing)) return false;
    if (ReceiveResponse(Reply)) return true;
    if (!FRetrySend) return false;
  }
  return false;
}

// Posts fields and files straight to the path given with the server name. Unlike the tracker
// uploads, it gives up when the attachment files could not be opened.
bool TWinHttp::Post(IQESettings& Settings, const WStr& Sender, IQEFields* Fields, const TTransferLists& Lists) {
  TOpenAttachments open;
  if (!OpenAttachmentFiles(FBox, Settings, Lists.Files, false, false, open)) {
    SetLastError(kTransportErrorBase + 3, "The attachment files could not be opened");
    return false;
  }
  AreaDone();
  AStr reply;
  return InternalPost(FUrl, Sender, reply, Fields, Lists.Fields, Lists.SendAs, open);
}

bool TWinHttp::PostBody(const AStr& Path, const AStr& ContentType, const AStr& Head, int Fd, uint64_t Size,
                        bool Base64, const AStr& Tail, AStr& Reply) {
  // Base64 turns each started group of 3 bytes into 4 characters: 4 bytes give (4 + 2) / 3 * 4 =
  // 8. Without a file the size is zero.
  const uint64_t fileBytes = Fd < 0 ? 0 : Base64 ? (Size + 2) / 3 * 4 : Size;
  const int32_t firstArea = FBox ? FBox->GetCurrentArea() : 0;
  const int32_t firstPosition = FPosition;
  for (int send = 0; send < kMaxSends; ++send) {
    if (send > 0) {
      if (FBox) FBox->SetCurrentArea(firstArea);
      SetProgress(firstPosition);
    }
    // Head, file and tail are sent in this order on each attempt. SendFile reads by offset, so the
    // same descriptor serves a resend without being rewound.
    bool sent = OpenRequest(Path, "POST") && AddHeaderData("Content-Type: " + ContentType) &&
                SendRequest(Head, fileBytes + Tail.size()) && (Fd < 0 || SendFile(Fd, Size, Base64)) &&
                SendData(Tail);
    if (!sent) return false;
    if (ReceiveResponse(Reply)) return true;
    if (!FRetrySend) return false;
  }
  return false;
}

void TWinHttp::ExtractXml(std::string_view Xml, const AStr& ElementPath, AStr& Result, std::vector<WStr>* List,
                          bool Resolve, const AStr* WantedName, const AStr& NameElement, int32_t ExtractLevel) {
  // ElementPath lists tags from the outside in, separated by a bar. Result comes from the first
  // hit alone, while List, when given, receives the text of each hit and is not cleared here.
  // Without a hit Result stays empty.
  Result.clear();
  TXmlSearch search;
  search.Xml = Xml;
  for (int32_t n = 1, count = CountSubStrsA(ElementPath, '|'); n <= count; ++n) {
    AStr tag = TrimmedStrA(NthSubStrA(ElementPath, n, '|'));
    // Empty pieces are dropped, so a doubled or trailing bar does not add a level.
    if (!tag.empty() && tag != "<" && tag != "<>") search.Tags.push_back(MakeTag(tag));
  }
  if (search.Tags.empty()) return;
  search.List = List;
  search.Resolve = Resolve;
  search.WantedName = WantedName;
  AStr nameElement = NameElement;
  // The name may be given with or without brackets; both forms search for the same element.
  if (!nameElement.empty() && nameElement.front() == '<') nameElement.erase(0, 1);
  if (!nameElement.empty() && nameElement.back() == '>') nameElement.pop_back();
  search.NameElement = nameElement;
  search.Chain.resize(search.Tags.size());
  search.Walk(0, 0, Xml.size());
  if (!search.Found) return;
  // ExtractLevel counts from 1 at the outermost tag. Zero, a negative number or one beyond the
  // path means the innermost: for a path of array and value, 1 gives the array's text, and 0 or 2
  // the value's.
  size_t level = ExtractLevel <= 0 || static_cast<size_t>(ExtractLevel) > search.Tags.size()
                     ? search.Tags.size() - 1
                     : static_cast<size_t>(ExtractLevel) - 1;
  const TXmlElement& e = search.FirstChain[level];
  Result = XmlElementText(Xml.substr(e.ContentBegin, e.ContentEnd - e.ContentBegin));
}

// Replaces Value by the list's own spelling or, with Ids, by the matching id. Without a match
// Value becomes the first entry and the result is false, so a caller that wants no default must
// clear it. An empty list leaves Value unchanged.
bool TWinHttp::CheckListValue(WStr& Value, const std::vector<WStr>& List, const std::vector<WStr>* Ids) {
  for (size_t i = 0; i < List.size(); ++i) {
    if (TextEqualsW(Value, List[i])) {
      Value = Ids && i < Ids->size() ? (*Ids)[i] : List[i];
      return true;
    }
  }
  if (!List.empty()) Value = Ids && !Ids->empty() ? (*Ids)[0] : List[0];
  return false;
}

bool TWinHttp::CheckDoubleListValue(WStr& Value, const std::vector<WStr>& List, const std::vector<WStr>* Ids,
                                    const std::vector<WStr>& ProjectList, const WStr& Project) {
  // The size of the list stands for "no entry of this project yet", since no index can reach it.
  size_t first = List.size();
  for (size_t i = 0; i < List.size() && i < ProjectList.size(); ++i) {
    if (!TextEqualsW(ProjectList[i], Project)) continue;
    if (first == List.size()) first = i;
    if (TextEqualsW(Value, List[i])) {
      Value = Ids && i < Ids->size() ? (*Ids)[i] : List[i];
      return true;
    }
  }
  // The default is the first entry of the same project, not of the whole list. With areas Core,
  // UI, Net in projects One, Two, Two, an unknown area in Two becomes UI. If the project has no
  // entry, Value keeps its text.
  if (first < List.size()) Value = Ids && first < Ids->size() ? (*Ids)[first] : List[first];
  return false;
}

}  // namespace qel
