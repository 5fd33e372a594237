/*
 * Escapes text for tracker requests and picks values out of the XML replies. A reply reader first
 * separates the result from an error text; the list readers then take that result and append
 * names, ids or vocabulary entries to the caller's lists. Elements are found as offset ranges and
 * narrowed step by step through string views, so the reply text must outlive the work on it. The
 * only state kept between calls is the last SOAP issue id, guarded by a mutex.
 */
#include "report/qeltracker.h"

#include <mutex>

#include "report/qelmail.h"

namespace qel {
namespace {

// A reply nests sub-projects at most this deep; deeper ones are left out (a hostile reply could
// otherwise nest deep enough to exhaust the stack).
constexpr int kMaxProjectDepth = 32;

std::mutex gMantisLock;
WStr gLastMantisIssueId;

// The offsets in E count from the start of the text that was searched, so Xml must be that same
// text and not an outer or narrower view.
std::string_view Content(std::string_view Xml, const TXmlRange& E) {
  return Xml.substr(E.ContentBegin, E.ContentEnd - E.ContentBegin);
}

bool AllDigits(std::string_view Text) {
  if (Text.empty()) return false;
  for (char c : Text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Folds only ASCII letters; other bytes, such as those of UTF-8 sequences, must match exactly.
bool SameTextA(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The "name" string of every struct in an XML-RPC array value.
void StructNames(std::string_view ArrayValue, std::vector<WStr>& Names, std::vector<WStr>* Partner,
                 const WStr& PartnerValue) {
  for (const TXmlRange& s : FindXmlElements(ArrayValue, "<struct>")) {
    AStr name = BugZillaMember(Content(ArrayValue, s), "name");
    // Skipping before either push keeps Names and Partner parallel.
    if (name.empty()) continue;
    Names.push_back(Utf8ToWideStr(name));
    if (Partner) Partner->push_back(PartnerValue);
  }
}

// An item's own text, with its sub-project list cut out so that the children's names are not taken
// for the item's.
AStr WithoutSubprojects(std::string_view Item) {
  AStr own;
  size_t at = 0;
  // Copies the text between the lists and needs the ranges in ascending order. An item holding a
  // name, a sub-project list and then an id gives the name followed by the id.
  for (const TXmlRange& sub : FindXmlElements(Item, "<subprojects")) {
    own.append(Item.substr(at, sub.Begin - at));
    at = sub.End;
  }
  own.append(Item.substr(at));
  return own;
}

void ReadProjectItems(std::string_view List, const WStr& Prefix, int Depth, std::vector<WStr>& Names,
                      std::vector<WStr>& Ids) {
  if (Depth > kMaxProjectDepth) return;
  for (const TXmlRange& item : FindXmlElements(List, "<item")) {
    std::string_view content = Content(List, item);
    AStr own = WithoutSubprojects(content);
    AStr name = FirstXmlElementText(own, "<name"), id = FirstXmlElementText(own, "<id");
    // An item without a name is dropped together with its sub-projects. A missing id is still
    // pushed as empty text, so Names and Ids stay in step.
    if (name.empty()) continue;
    const WStr full = Prefix + Utf8ToWideStr(name);
    Names.push_back(full);
    Ids.push_back(Utf8ToWideStr(id));
    // Searches content, not own, because own has these lists removed. Below "A", an item "B"
    // becomes "A/B" and its child "C" becomes "A/B/C".
    for (const TXmlRange& sub : FindXmlElements(content, "<subprojects"))
      ReadProjectItems(Content(content, sub), full + u"/", Depth + 1, Names, Ids);
  }
}

}  // namespace

AStr XmlEscape(std::string_view Utf8) {
  AStr out;
  out.reserve(Utf8.size());
  // One pass over the input, so an ampersand written as part of an entity is not escaped again.
  // Bytes of multi-byte UTF-8 characters pass through unchanged.
  for (char c : Utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The conversion to UTF-8 comes first, so one non-ASCII character becomes several escapes: U+00E9
// gives "%C3%A9".
AStr FormEscape(const WStr& Text) { return EscapeBytes(WideStrToUtf8(Text), UrlAndQCharSet(), '%'); }

WStr MantisOsText(const WStr& Os) {
  WStr text = Os;
  const WStr lower = LowerStrW(text);
  // The position found in the lower-case copy is used on the original, so both must have the same
  // length. "Windows 10 build 19045" matches at 11 and is cut at 10, leaving "Windows 10"; a match
  // at 0 leaves nothing.
  if (size_t at = lower.find(u"build"); at != WStr::npos) text.erase(at == 0 ? 0 : at - 1);
  if (text.size() > 31) text.erase(31);
  return text;
}

bool ReadFogBugzReply(std::string_view Reply, AStr& Response, WStr& Error) {
  Response.clear();
  Error.clear();
  // An error element decides the outcome even when a response is present too. A reply with neither
  // returns false with Error empty.
  auto errors = FindXmlElements(Reply, "<error");
  if (!errors.empty()) {
    Error = Utf8ToWideStr(XmlElementText(Content(Reply, errors[0])));
    return false;
  }
  Response = FirstXmlElementText(Reply, "<response>");
  return !Response.empty();
}

void ReadFogBugzList(std::string_view Response, std::string_view Element, std::string_view Child,
                     std::vector<WStr>& List, std::string_view SecondChild, std::vector<WStr>* Second) {
  for (const TXmlRange& e : FindXmlElements(Response, Element)) {
    std::string_view content = Content(Response, e);
    // Pushed even when the child is missing, so the list gets one entry per element. The lists are
    // appended to, not cleared.
    List.push_back(Utf8ToWideStr(FirstXmlElementText(content, Child)));
    if (Second) Second->push_back(Utf8ToWideStr(FirstXmlElementText(content, SecondChild)));
  }
}

bool ReadBugZillaReply(std::string_view Reply, AStr& Result, WStr& Error) {
  Error.clear();
  Result.clear();
  TWinHttp::ExtractXml(Reply, "<methodResponse>|<params>|<value>", Result, nullptr, false, nullptr, "", 0);
  if (!Result.empty()) return true;
  auto faults = FindXmlElements(Reply, "<fault>");
  if (!faults.empty()) {
    std::string_view fault = Content(Reply, faults[0]);
    for (const TXmlRange& s : FindXmlElements(fault, "<struct>")) {
      Error = Utf8ToWideStr(BugZillaMember(Content(fault, s), "faultString"));
      break;
    }
  }
  // Guarantees a message on every failure, also when the fault has no readable "faultString".
  if (Error.empty()) Error = u"The tracker's reply could not be read";
  return false;
}

std::string_view BugZillaMemberValue(std::string_view Struct, std::string_view Name) {
  for (const TXmlRange& m : FindXmlElements(Struct, "<member>")) {
    std::string_view member = Content(Struct, m);
    auto names = FindXmlElements(member, "<name>");
    if (names.empty() || !SameTextA(XmlElementText(Content(member, names[0])), Name)) continue;
    // The value is looked for only behind the name. Its offsets count from rest, so Content below
    // gets rest and not member. The first member with a matching name settles the result, even if
    // it has no value.
    std::string_view rest = member.substr(names[0].End);
    auto values = FindXmlElements(rest, "<value>");
    return values.empty() ? std::string_view() : Content(rest, values[0]);
  }
  return {};
}

AStr BugZillaMember(std::string_view Struct, std::string_view Name, std::string_view Type) {
  std::string_view value = BugZillaMemberValue(Struct, Name);
  // A typed element is preferred. An untyped value is accepted only for strings and only without
  // child elements; any other mismatch gives empty text.
  auto typed = FindXmlElements(value, Type);
  if (!typed.empty()) return XmlElementText(Content(value, typed[0]));
  // A value without a type element is a string.
  if (SameTextA(Type, "<string>") && value.find('<') == std::string_view::npos) return XmlElementText(value);
  return AStr();
}

std::vector<AStr> ReadBugZillaIds(std::string_view Result) {
  std::vector<AStr> ids;
  for (const TXmlRange& s : FindXmlElements(Result, "<struct>")) {
    std::string_view value = BugZillaMemberValue(Content(Result, s), "ids");
    for (const TXmlRange& v : FindXmlElements(value, "<value>")) {
      std::string_view entry = Content(value, v);
      AStr id = FirstXmlElementText(entry, "<int>");
      // XML-RPC allows "i4" as another spelling of "int".
      if (id.empty()) id = FirstXmlElementText(entry, "<i4>");
      // Drops signed or malformed numbers, so "-1" is left out and the list can be shorter than
      // the reply's.
      if (AllDigits(id)) ids.push_back(id);
    }
    break;
  }
  return ids;
}

void ReadBugZillaProducts(std::string_view Result, TTrackerVocabulary& Vocabulary) {
  // The result is itself a struct wrapping the product list, so the products are searched for
  // inside its content.
  auto outer = FindXmlElements(Result, "<struct>");
  if (outer.empty()) return;
  std::string_view all = Content(Result, outer[0]);
  for (const TXmlRange& p : FindXmlElements(all, "<struct>")) {
    std::string_view product = Content(all, p);
    AStr name = BugZillaMember(product, "name");
    if (name.empty()) continue;
    const WStr project = Utf8ToWideStr(name);
    Vocabulary.Projects.push_back(project);
    // Each component is stored with its product at the same index: product "P" with components "a"
    // and "b" adds "a", "b" to Areas and "P", "P" to AreaProjects.
    StructNames(BugZillaMemberValue(product, "components"), Vocabulary.Areas, &Vocabulary.AreaProjects, project);
    StructNames(BugZillaMemberValue(product, "versions"), Vocabulary.Versions, &Vocabulary.VersionProjects,
                project);
  }
}

void ReadBugZillaFields(std::string_view Result, TTrackerVocabulary& Vocabulary) {
  auto outer = FindXmlElements(Result, "<struct>");
  if (outer.empty()) return;
  std::string_view fields = BugZillaMemberValue(Content(Result, outer[0]), "fields");
  // Rescans the field list for each requested name and stops at the first match, even when that
  // field has no values. A field that is absent gives an empty list.
  auto valuesOf = [&](std::string_view Field) {
    std::vector<WStr> names;
    for (const TXmlRange& s : FindXmlElements(fields, "<struct>")) {
      std::string_view field = Content(fields, s);
      if (!SameTextA(BugZillaMember(field, "name"), Field)) continue;
      StructNames(BugZillaMemberValue(field, "values"), names, nullptr, WStr());
      break;
    }
    return names;
  };
  // These assignments replace the earlier lists, unlike the product reader, which appends.
  Vocabulary.Priorities = valuesOf("priority");
  Vocabulary.Severities = valuesOf("bug_severity");
  // The second spelling is tried only when the first gave no values; the platforms below work the
  // same way.
  if (Vocabulary.Severities.empty()) Vocabulary.Severities = valuesOf("severity");
  Vocabulary.Oss = valuesOf("op_sys");
  Vocabulary.Platforms = valuesOf("rep_platform");
  if (Vocabulary.Platforms.empty()) Vocabulary.Platforms = valuesOf("platform");
}

bool ReadMantisReply(std::string_view Reply, AStr& Result, WStr& Error) {
  Error.clear();
  Result = FirstXmlElementText(Reply, "<return");
  if (!Result.empty()) return true;
  Error = Utf8ToWideStr(FirstXmlElementText(Reply, "<faultstring"));
  // A return element that is present but empty gives false with Error empty, which lets the caller
  // tell an empty result from an unreadable reply.
  if (Error.empty() && FindXmlElements(Reply, "<return").empty()) Error = u"The tracker's reply could not be read";
  return false;
}

void ReadMantisProjects(std::string_view Result, std::vector<WStr>& Names, std::vector<WStr>& Ids) {
  ReadProjectItems(Result, WStr(), 0, Names, Ids);
}

void ReadMantisItems(std::string_view Result, std::vector<WStr>& Names, std::vector<WStr>* Ids) {
  for (const TXmlRange& item : FindXmlElements(Result, "<item")) {
    std::string_view content = Content(Result, item);
    AStr name = FirstXmlElementText(content, "<name");
    // Nameless items are skipped before both pushes, so Names and Ids stay parallel.
    if (name.empty()) continue;
    Names.push_back(Utf8ToWideStr(name));
    if (Ids) Ids->push_back(Utf8ToWideStr(FirstXmlElementText(content, "<id")));
  }
}

void ReadMantisStrings(std::string_view Result, std::vector<WStr>& List) {
  for (const TXmlRange& item : FindXmlElements(Result, "<item")) {
    AStr text = XmlElementText(Content(Result, item));
    if (!text.empty()) List.push_back(Utf8ToWideStr(text));
  }
}

WStr LastMantisIssueId() {
  std::lock_guard<std::mutex> lock(gMantisLock);
  // The copy is made while the lock is still held, so a concurrent set cannot change the text
  // midway.
  return gLastMantisIssueId;
}

void SetLastMantisIssueId(const WStr& Id) {
  std::lock_guard<std::mutex> lock(gMantisLock);
  gLastMantisIssueId = Id;
}

}  // namespace qel
