// The command-API tracker: discovery through "api.xml", then commands with a log-on token. Commands go
// as form posts, so the password and the token never stand in a URL (where proxies and server logs
// would keep them).

#include "report/qelfields.h"
#include "report/qelprogress.h"
#include "report/qeltracker.h"

namespace qel {
namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";
// Discovery accepts trackers whose oldest supported API version is below this.
constexpr int kMaxMinVersion = 9;

// Tests without changing Value, unlike CheckListValue, so a caller can send an empty field instead
// of falling back to the first entry.
bool FindText(const std::vector<WStr>& List, const WStr& Value) {
  for (const WStr& entry : List)
    if (TextEqualsW(entry, Value)) return true;
  return false;
}

}  // namespace

// Sends one command as a form body, for example cmd=listAreas&fWrite=1 followed by the token.
// Values are escaped but argument names are not, so names must be plain literals.
bool TWinHttp::FogBugzCall(const AStr& Command, const std::vector<std::pair<AStr, WStr>>& Arguments, AStr& Reply) {
  AStr body = "cmd=" + FormEscape(Utf8ToWideStr(Command));
  for (const auto& [name, value] : Arguments) body += "&" + name + "=" + FormEscape(value);
  AStr raw;
  if (!PostBody(FUrl + FScript, kFormType, body, -1, 0, false, AStr(), raw)) return false;
  WStr error;
  if (ReadFogBugzReply(raw, Reply, error)) return true;
  FLastErrorStr = error.empty() ? WStr(u"The tracker gave no response") : error;
  return false;
}

// Discovery gives the version and the script path, then a log-on gives the token with which the
// lists are read. The token is local and is logged off at the end, so an upload has to log on
// again. After a successful discovery, later calls return the stored log-on result.
bool TWinHttp::InitFogBugz() {
  if (FServerOk) return FLogonOk;
  AStr reply;
  if (!Get(FUrl + "/api.xml", reply)) return false;
  const AStr minVersion = FirstXmlElementText(reply, "<minversion>");
  // At most eight digits are let through, so the value fits an int and std::stoi cannot throw. The
  // conversion below runs only when this test holds: "8" is accepted, "9" is too new, and an empty
  // text fails.
  bool digits = !minVersion.empty() && minVersion.size() < 9;
  for (char c : minVersion) digits = digits && c >= '0' && c <= '9';
  FServerOk = digits && std::stoi(minVersion) < kMaxMinVersion;
  FVersion = Utf8ToWideStr(FirstXmlElementText(reply, "<version>"));
  FScript = FirstXmlElementText(reply, "<url>");
  // The last character of the announced url is cut off, so api.asp? becomes api.asp; the command
  // goes in the post body instead. The emptiness test further down comes after this cut and so
  // also catches a url of a single character.
  if (!FScript.empty()) FScript.pop_back();
  if (!FServerOk) {
    FLastErrorStr = u"The tracker's API version is not supported";
    return false;
  }
  if (FScript.empty()) return false;
  SetProgress(111);
  // FUrl and FScript are joined without a separator, so the slash has to be part of the script
  // path.
  FScript = "/" + FScript;
  AStr response;
  WStr token;
  if (FogBugzCall("logon", {{"email", FBugTrackerUser}, {"password", FBugTrackerPassword}}, response))
    token = Utf8ToWideStr(FirstXmlElementText(response, "<token>"));
  SetProgress(222);
  // A refused log-on and a reply without a token look the same from here on: the token is empty.
  FLogonOk = !token.empty();
  if (!FLogonOk) return false;

  TTrackerVocabulary& v = FVocabulary;
  v = TTrackerVocabulary();
  if (FogBugzCall("listProjects", {{"fWrite", u"1"}, {"token", token}}, response))
    ReadFogBugzList(response, "<project>", "<sProject>", v.Projects);
  SetProgress(333);
  // The remaining lists are read when at least one project came back. A list whose command fails
  // stays empty without failing the log-on. AreaProjects is filled along with Areas, so that entry
  // i of one belongs to entry i of the other.
  if (!v.Projects.empty()) {
    if (FogBugzCall("listAreas", {{"fWrite", u"1"}, {"token", token}}, response))
      ReadFogBugzList(response, "<area>", "<sArea>", v.Areas, "<sProject>", &v.AreaProjects);
    SetProgress(444);
    if (FogBugzCall("listCategories", {{"token", token}}, response))
      ReadFogBugzList(response, "<category>", "<sCategory>", v.Categories);
    SetProgress(555);
    if (FogBugzCall("listPriorities", {{"token", token}}, response))
      ReadFogBugzList(response, "<priority>", "<sPriority>", v.Priorities);
    SetProgress(666);
    if (FogBugzCall("listPeople", {{"token", token}}, response))
      ReadFogBugzList(response, "<person>", "<sFullName>", v.Users);
    SetProgress(777);
  }
  FogBugzCall("logoff", {{"token", token}}, response);
  SetProgress(888);
  return FServerOk && FLogonOk;
}

// Opens the files, makes sure that the vocabulary is loaded, logs on for a token of its own, then
// posts fields and files together as one multipart request. Case and files thus arrive in a single
// step, unlike the other two trackers, where each file is a further call.
bool TWinHttp::UploadBugToFogBugz(IQESettings& Settings, const TTrackerCase& Case, const TTransferLists& Lists,
                                  IQEFields* Fields) {
  TOpenAttachments open;
  OpenAttachmentFiles(FBox, Settings, Lists.Files, false, false, open);

  if (!InitFogBugz()) return false;
  AStr response;
  WStr token;
  if (FogBugzCall("logon", {{"email", FBugTrackerUser}, {"password", FBugTrackerPassword}}, response))
    token = Utf8ToWideStr(FirstXmlElementText(response, "<token>"));
  if (token.empty()) return false;

  std::vector<WStr> fileFields(open.Handles.size());
  int32_t opened = 0;
  // Opened files are numbered without gaps. Handles 5, -1, 6 give File1, an empty name and File2,
  // and nFileCount becomes 2. The empty name is not sent, because InternalPost skips negative
  // handles.
  for (size_t i = 0; i < open.Handles.size(); ++i)
    if (open.Handles[i] >= 0) fileFields[i] = u"File" + IntToDecW(++opened);
  AreaDone();

  const TTrackerVocabulary& v = FVocabulary;
  WStr project = Case.Project, area = Case.Area;
  // An unknown project is sent empty together with its area, as an area has meaning only within
  // its project.
  if (!FindText(v.Projects, project)) {
    project.clear();
    area.clear();
  } else {
    bool inProject = false, notSpam = false;
    for (size_t i = 0; i < v.Areas.size() && i < v.AreaProjects.size(); ++i) {
      if (!TextEqualsW(v.AreaProjects[i], project)) continue;
      inProject = inProject || TextEqualsW(v.Areas[i], area);
      notSpam = notSpam || TextEqualsW(v.Areas[i], u"not spam");
    }
    // An area that the project lacks is replaced by its "not spam" area when there is one, else it
    // is sent empty.
    if (!inProject) area = notSpam ? u"not spam" : u"";
  }
  WStr category = u"bug";
  // Puts in the tracker's own spelling, or its first category when none is called bug. With an
  // empty list the word stays as it is.
  CheckListValue(category, v.Categories, nullptr);
  WStr assignee = Case.AssignTo;
  if (!FindText(v.Users, assignee)) assignee.clear();

  // The caller's fields first, then the case's; a list of our own, so every value is taken.
  TIQEFields fields(nullptr, nullptr);
  fields.AcceptData(true);
  if (Fields) {
    // The lock spans the whole loop, so the count, the index and the content belong to the same
    // state of the list.
    Fields->Lock();
    for (int32_t i = 0; i < Fields->GetItemCount(); ++i) {
      const WStr name = Fields->GetItem(i);
      fields.Add(name, Fields->GetContent(name));
    }
    Fields->Unlock();
  }
  const std::pair<const char16_t*, WStr> caseFields[] = {
      {u"cmd", u"new"},
      {u"token", token},
      {u"sTitle", Case.Title},
      {u"sEvent", Case.Description},
      {u"sProject", project},
      {u"sArea", area},
      {u"sCategory", category},
      {u"sPersonAssignedTo", assignee},
      {u"sVersion", Case.Version},
      {u"sComputer", Case.ComputerName},
      {u"sCustomerEmail", Case.Sender},
      {u"ixMailbox", Case.Sender},
      {u"sScoutDescription", Case.CallstackCrc},
      {u"nFileCount", IntToDecW(opened)},
  };
  for (const auto& [name, value] : caseFields) fields.Add(name, value);

  AStr reply;
  // The empty sender means that no From header is written. The field names and send-as names are
  // matched to the open handles by index.
  bool ok = InternalPost(FUrl + FScript, WStr(), reply, &fields, fileFields, Lists.SendAs, open);
  // Folding the reply to lower case makes the search below independent of how the tracker writes
  // its element and attribute names.
  for (char& c : reply)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (ok && reply.find("<case ixbug=") == AStr::npos) {
    FLastErrorStr = u"The tracker did not create the case";
    ok = false;
  }
  // The log-off's answer does not change the outcome, nor the error text.
  const WStr error = FLastErrorStr;
  // The log-off runs after a failed post too, so that the token does not stay valid on the
  // tracker.
  FogBugzCall("logoff", {{"token", token}}, response);
  FLastErrorStr = error;
  return ok;
}

}  // namespace qel
