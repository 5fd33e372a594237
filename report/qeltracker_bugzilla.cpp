// The XML-RPC tracker. Every call carries the account in its struct when it needs a log-on: the
// transport keeps no cookies between requests, so the tracker never sees a session of ours.

#include "report/qelmail.h"
#include "report/qelprogress.h"
#include "report/qeltracker.h"

namespace qel {
namespace {

constexpr const char* kXmlType = "text/xml";

// One member of the request struct. Name and Type are written into the XML as they stand, so they
// must be plain literals; Value is escaped by the encoder. With Array set, the single value is
// sent as an array of one element, which is how one bug id travels in the ids member.
struct TMember {
  const char* Name;
  const char* Type;
  WStr Value;
  bool Array = false;
};

// Members with an empty value are left out.
AStr EncodeBugZillaParams(const std::vector<TMember>& Members) {
  AStr out;
  for (const TMember& m : Members) {
    if (m.Value.empty()) continue;
    out += AStr("<member><name>") + m.Name + "</name><value>";
    if (m.Array) out += "<array><data><value>";
    // The text is turned into UTF-8 before it is escaped, matching the encoding named in the XML
    // declaration of the request.
    out += AStr("<") + m.Type + ">" + XmlEscape(WideStrToUtf8(m.Value)) + "</" + m.Type + ">";
    if (m.Array) out += "</value></data></array>";
    out += "</value></member>";
  }
  return out;
}

}  // namespace

// The request is built as a head and a tail with room for a file between them. With Fd >= 0 the
// head ends inside an open base64 element, PostBody streams the encoded file there, and the tail
// closes that element first. Fd -1 sends no file. Success needs both a delivered request and a
// reply that ReadBugZillaReply accepts.
bool TWinHttp::BugZillaCall(const AStr& Method, const AStr& Members, bool Logon, int Fd, uint64_t Size,
                            AStr& Result) {
  Result.clear();
  AStr head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodCall><methodName>" + Method +
              "</methodName><params><param><value><struct>";
  if (Logon)
    head += EncodeBugZillaParams({{"Bugzilla_login", "string", FBugTrackerUser},
                                  {"Bugzilla_password", "string", FBugTrackerPassword}});
  head += Members;
  AStr tail = "</struct></value></param></params></methodCall>";
  if (Fd >= 0) {
    head += "<member><name>data</name><value><base64>";
    tail.insert(0, "</base64></value></member>");
  }
  AStr reply;
  // A transport failure has already recorded its own error, so it is left alone here. The error
  // text is replaced further down when the tracker did answer, but with a failure.
  if (!PostBody(FUrl + FScript, kXmlType, head, Fd, Size, true, tail, reply)) return false;
  WStr error;
  if (ReadBugZillaReply(reply, Result, error)) return true;
  FLastErrorStr = error;
  return false;
}

// Fills the lists as far as the tracker answers. A failed call leaves its lists empty and is no
// error: the list checks keep the caller's value when a list is empty, so an upload can still go
// on.
void TWinHttp::ReadBugZillaVocabulary(bool Logon) {
  TTrackerVocabulary& v = FVocabulary;
  AStr result;
  if (BugZillaCall("Product.get_enterable_products", AStr(), Logon, -1, 0, result)) {
    SetProgress(500);
    // The ids are rebuilt from their digits rather than sent back as the reply gave them.
    AStr ids;
    // All ids are collected before the next call, because that call clears and refills the same
    // result string.
    for (const AStr& id : ReadBugZillaIds(result)) ids += "<value><int>" + id + "</int></value>";
    const AStr members = "<member><name>ids</name><value><array><data>" + ids + "</data></array></value></member>";
    if (BugZillaCall("Product.get", members, Logon, -1, 0, result)) ReadBugZillaProducts(result, v);
    SetProgress(667);
  }
  if (BugZillaCall("Bug.fields", AStr(), Logon, -1, 0, result)) ReadBugZillaFields(result, v);
  SetProgress(833);
}

// Runs once per object as soon as the server has answered: later calls return the stored log-on
// result without a request. A server that gave no version is asked again next time. Progress
// counts in thousandths, in steps of a sixth: 167, 333, 500, 667, 833.
bool TWinHttp::InitBugZilla() {
  if (FServerOk) return FLogonOk;
  FScript = "/xmlrpc.cgi";
  AStr result;
  if (BugZillaCall("Bugzilla.version", AStr(), false, -1, 0, result))
    FVersion = Utf8ToWideStr(BugZillaMember(result, "version"));
  FServerOk = !FVersion.empty();
  SetProgress(167);
  if (!FServerOk) return false;
  // The version method is called again, now with the account, purely to learn whether the log-on
  // is accepted. Without a user or password no attempt is made.
  if (!FBugTrackerUser.empty() && !FBugTrackerPassword.empty())
    FLogonOk = BugZillaCall("Bugzilla.version", AStr(), true, -1, 0, result);
  SetProgress(333);
  if (!FLogonOk) return false;
  FVocabulary = TTrackerVocabulary();
  ReadBugZillaVocabulary(true);
  return true;
}

// Creates the bug first, then adds the files one call at a time, since an attachment needs the new
// bug's id. A false return from the attachment loop therefore comes when the bug already exists.
bool TWinHttp::UploadBugToBugZilla(IQESettings& Settings, const TTrackerCase& Case, const TTransferLists& Lists) {
  TOpenAttachments open;
  // The result is not tested: a file that could not be opened has a negative handle and is skipped
  // in the loop below.
  OpenAttachmentFiles(FBox, Settings, Lists.Files, false, false, open);
  if (!InitBugZilla()) return false;

  const TTrackerVocabulary& v = FVocabulary;
  WStr project = Case.Project, area = Case.Area, version = Case.Version, os = Case.OperatingSystem;
  WStr priority = u"P2", severity = u"normal", platform = u"PC";
  // The project is settled first because area and version are looked up among the entries of that
  // project. An unknown project becomes the list's first entry.
  CheckListValue(project, v.Projects, nullptr);
  CheckDoubleListValue(area, v.Areas, nullptr, v.AreaProjects, project);
  CheckDoubleListValue(version, v.Versions, nullptr, v.VersionProjects, project);
  if (!CheckListValue(os, v.Oss, nullptr)) {
    // The failed check has put the list's first entry into os, so the value is set afresh before
    // the second lookup. If the list has no such entry either, its first one is used.
    os = u"other";
    CheckListValue(os, v.Oss, nullptr);
  }
  CheckListValue(priority, v.Priorities, nullptr);
  CheckListValue(severity, v.Severities, nullptr);
  CheckListValue(platform, v.Platforms, nullptr);

  const AStr members = EncodeBugZillaParams({
      {"product", "string", project},
      {"component", "string", area},
      {"summary", "string", Case.Title},
      {"version", "string", version},
      {"description", "string", Case.Description},
      {"op_sys", "string", os},
      {"alias", "string", Case.CallstackCrc},
      {"priority", "string", priority},
      {"severity", "string", severity},
      {"platform", "string", platform},
      {"assigned_to", "string", Case.AssignTo},
  });
  AStr result;
  if (!BugZillaCall("Bug.create", members, true, -1, 0, result)) return false;
  AreaDone();
  AStr id = BugZillaMember(result, "id", "<int>");
  // XML-RPC has two spellings for a 32-bit integer, int and i4, and a server may use either.
  if (id.empty()) id = BugZillaMember(result, "id", "<i4>");
  if (id.empty()) {
    FLastErrorStr = u"The tracker gave no bug id";
    return false;
  }
  for (size_t i = 0; i < open.Handles.size() && i < open.Sizes.size(); ++i) {
    if (open.Handles[i] < 0) continue;
    if (open.Sizes[i] > 0) {
      const WStr sendAs = i < Lists.SendAs.size() ? Lists.SendAs[i] : WStr();
      const AStr file = EncodeBugZillaParams({
          {"exclude_fields", "string", u"data", true},
          {"ids", "int", Utf8ToWideStr(id), true},
          {"file_name", "string", sendAs},
          {"summary", "string", sendAs},
          {"content_type", "string", MimeTypeOfFile(sendAs)},
      });
      if (!BugZillaCall("Bug.add_attachment", file, true, open.Handles[i], open.Sizes[i], result)) return false;
    }
    // An empty file is not sent, yet its progress area still ends here, so the areas keep step
    // with the opened files.
    AreaDone();
  }
  return true;
}

// Works without InitBugZilla, which is why it sets the script path itself. The first value inside
// the reply's array decides: an empty array means that the user is unknown.
bool TWinHttp::VerifyBugZillaUser(const WStr& UserName) {
  FScript = "/xmlrpc.cgi";
  AStr result;
  if (!BugZillaCall("User.get", EncodeBugZillaParams({{"names", "string", UserName, true}}), true, -1, 0, result))
    return false;
  AStr found;
  ExtractXml(result, "<array>|<value>", found, nullptr, false, nullptr, "", 0);
  return !found.empty();
}

}  // namespace qel
