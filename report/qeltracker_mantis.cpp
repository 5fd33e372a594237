// The SOAP tracker. The envelope also declares the schema-instance and schema prefixes its typed
// elements use, so that a namespace-aware reader of the request accepts it.

#include "report/qelmail.h"
#include "report/qelprogress.h"
#include "report/qeltracker.h"

namespace qel {
namespace {

constexpr const char* kXmlType = "text/xml";

// Writes one element with its schema type. Only Value is escaped, so Element and Type must be
// plain names. An empty value still gives an element; callers that want an optional one left out
// test for that themselves.
AStr Typed(const char* Element, const char* Type, const WStr& Value) {
  return AStr("<") + Element + " xsi:type=\"" + Type + "\">" + XmlEscape(WideStrToUtf8(Value)) + "</" + Element +
         ">";
}

// The id of the entry equal to Value (ignoring case) whose project is Project; empty when none.
WStr IdInProject(const WStr& Value, const std::vector<WStr>& List, const std::vector<WStr>& Ids,
                 const std::vector<WStr>& Projects, const WStr& Project) {
  // The three lists run in parallel, entry by entry; the loop stops at the shortest, so a missing
  // id or project cannot be read past its end.
  for (size_t i = 0; i < List.size() && i < Ids.size() && i < Projects.size(); ++i)
    if (TextEqualsW(List[i], Value) && TextEqualsW(Projects[i], Project)) return Ids[i];
  return WStr();
}

}  // namespace

// First goes inside the method element, after the log-on data; Second follows the closed method
// element inside the body, where the objects referred to by href stand. With Fd >= 0 the file
// becomes the method's last child, Second is not used, and the tail closes mc_issue_attachment_add
// by name, so a file may be passed with that method only.
bool TWinHttp::MantisCall(const AStr& Method, const AStr& First, const AStr& Second, bool Logon, int Fd,
                          uint64_t Size, AStr& Result) {
  Result.clear();
  AStr head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
      "<SOAP-ENV:Body><ns1:" +
      Method + " xmlns:ns1=\"ns1\">";
  if (Logon) head += Typed("username", "xsd:string", FBugTrackerUser) + Typed("password", "xsd:string", FBugTrackerPassword);
  head += First;
  AStr tail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  if (Fd >= 0) {
    head += "<content xsi:type=\"xsd:base64Binary\">";
    tail.insert(0, "</content></ns1:mc_issue_attachment_add>");
  } else {
    head += "</ns1:" + Method + ">" + Second;
  }
  AStr reply;
  // The method name is also appended to the script path, as in
  // /api/soap/mantisconnect.php/mc_version.
  if (!PostBody(FUrl + FScript + "/" + Method, kXmlType, head, Fd, Size, true, tail, reply)) return false;
  WStr error;
  if (ReadMantisReply(reply, Result, error)) return true;
  FLastErrorStr = error;
  return false;
}

// Asks for the version without an account to see whether the server is there, then reads the
// vocabulary. Once the server has answered, later calls return the stored log-on result; a server
// that gave no version is asked again.
bool TWinHttp::InitMantis() {
  if (FServerOk) return FLogonOk;
  FScript = "/api/soap/mantisconnect.php";
  AStr result;
  if (MantisCall("mc_version", AStr(), AStr(), false, -1, 0, result)) FVersion = Utf8ToWideStr(result);
  FServerOk = !FVersion.empty();
  SetProgress(50);
  if (!FServerOk) return false;

  TTrackerVocabulary& v = FVocabulary;
  v = TTrackerVocabulary();
  // There is no separate log-on: the account goes with each call that needs it. The project list
  // is the first such call, so its success counts as the log-on and its reply is the first list.
  FLogonOk = MantisCall("mc_projects_get_user_accessible", AStr(), AStr(), true, -1, 0, result);
  if (!FLogonOk) return false;
  SetProgress(100);
  ReadMantisProjects(result, v.Projects, v.ProjectIds);

  AStr access;
  // The id of the level named developer narrows the user query below. If the level is missing or
  // the call fails, access stays empty and the query goes out without it.
  if (MantisCall("mc_enum_access_levels", AStr(), AStr(), true, -1, 0, result)) {
    std::vector<WStr> names, ids;
    ReadMantisItems(result, names, &ids);
    for (size_t i = 0; i < names.size(); ++i)
      if (TextEqualsW(names[i], u"developer")) {
        access = Typed("access", "xsd:integer", ids[i]);
        break;
      }
  }
  SetProgress(150);
  const int32_t n = static_cast<int32_t>(v.Projects.size());
  for (int32_t i = 0; i < n; ++i) {
    // A reference into v.Projects, valid as long as that list does not grow; the loop adds to the
    // other lists only.
    const WStr& project = v.Projects[static_cast<size_t>(i)];
    const AStr projectId = Typed("project_id", "xsd:integer", v.ProjectIds[static_cast<size_t>(i)]);
    // Spreads three steps per project over 150 to 850. The divisions come first, so rounding can
    // only end lower: with two projects a step is 700 / 2 / 3 = 116, the first call ends at 266
    // and the last at 116 * 6 + 150 = 846. The loop body does not run for n = 0, so there is no
    // division by zero.
    auto step = [&](int32_t k) { SetProgress(700 / n / 3 * (3 * i + k) + 150); };
    if (MantisCall("mc_project_get_categories", projectId, AStr(), true, -1, 0, result)) {
      ReadMantisStrings(result, v.Areas);
      // resize gives this project's name to the new entries at the end and leaves the earlier ones
      // alone. If three areas were known and two arrive, entries 3 and 4 get the name. The same
      // holds for versions and users below.
      v.AreaProjects.resize(v.Areas.size(), project);
    }
    step(1);
    if (MantisCall("mc_project_get_versions", projectId, AStr(), true, -1, 0, result)) {
      ReadMantisItems(result, v.Versions, nullptr);
      v.VersionProjects.resize(v.Versions.size(), project);
    }
    step(2);
    if (MantisCall("mc_project_get_users", projectId + access, AStr(), true, -1, 0, result)) {
      ReadMantisItems(result, v.Users, &v.UserIds);
      v.UserProjects.resize(v.Users.size(), project);
    }
    step(3);
  }
  if (MantisCall("mc_enum_priorities", AStr(), AStr(), true, -1, 0, result))
    ReadMantisItems(result, v.Priorities, &v.PriorityIds);
  SetProgress(900);
  if (MantisCall("mc_enum_severities", AStr(), AStr(), true, -1, 0, result))
    ReadMantisItems(result, v.Severities, &v.SeverityIds);
  SetProgress(950);
  return true;
}

// Matches the case against the vocabulary, creates the issue, then sends each non-empty file in a
// call of its own. If an attachment fails the result is false, although the issue exists by then.
bool TWinHttp::UploadBugToMantis(IQESettings& Settings, const TTrackerCase& Case, const TTransferLists& Lists) {
  TOpenAttachments open;
  OpenAttachmentFiles(FBox, Settings, Lists.Files, false, false, open);
  if (!InitMantis()) return false;

  const TTrackerVocabulary& v = FVocabulary;
  WStr project = Case.Project;
  // An unknown project becomes the first in the list. The name is kept for the lookups per project
  // below, while the request itself needs the id, which is searched next.
  CheckListValue(project, v.Projects, nullptr);
  WStr projectId;
  for (size_t i = 0; i < v.Projects.size() && i < v.ProjectIds.size(); ++i)
    if (TextEqualsW(v.Projects[i], project)) {
      projectId = v.ProjectIds[i];
      break;
    }
  WStr version = Case.Version;
  if (!version.empty()) {
    bool known = false;
    for (size_t i = 0; i < v.Versions.size() && i < v.VersionProjects.size(); ++i)
      known = known || (TextEqualsW(v.Versions[i], version) && TextEqualsW(v.VersionProjects[i], project));
    // A version that this project does not have is left out rather than replaced by another, which
    // would be a false statement about the program.
    if (!known) version.clear();
  }
  WStr handler;
  if (!Case.AssignTo.empty()) handler = IdInProject(Case.AssignTo, v.Users, v.UserIds, v.UserProjects, project);
  WStr priority = u"normal", severity = u"crash";
  // With an id list given, the check puts the id in place of the name. Without a match it would
  // leave the first entry's id, so the value is cleared and the element left out.
  if (!CheckListValue(priority, v.Priorities, &v.PriorityIds)) priority.clear();
  if (!CheckListValue(severity, v.Severities, &v.SeverityIds)) severity.clear();
  WStr area = Case.Area;
  CheckDoubleListValue(area, v.Areas, nullptr, v.AreaProjects, project);
  const WStr os = MantisOsText(Case.OperatingSystem);

  // The issue refers to its project, handler, priority and severity by href, and the objects with
  // ids 2 to 5 follow it as siblings. An optional href is written under the same condition as its
  // object; change both together, or a reference points to nothing.
  AStr data = "<ns2:IssueData id=\"1\" xsi:type=\"ns2:IssueData\" xmlns:ns2=\"ns2\"><project href=\"#2\"/>";
  if (!version.empty()) data += Typed("version", "xsd:string", version);
  if (!handler.empty()) data += "<handler href=\"#3\"/>";
  if (!priority.empty()) data += "<priority href=\"#4\"/>";
  if (!severity.empty()) data += "<severity href=\"#5\"/>";
  data += Typed("summary", "xsd:string", Case.Title) + Typed("category", "xsd:string", area) +
          Typed("os", "xsd:string", os) + Typed("description", "xsd:string", Case.Description) +
          "</ns2:IssueData>";
  // Builds the object that an href points to: the Id here has to equal the number after the # in
  // that href.
  auto reference = [](const char* Element, const char* Id, const char* Type, const WStr& Value) {
    return AStr("<ns2:") + Element + " id=\"" + Id + "\" xsi:type=\"ns2:" + Type + "\" xmlns:ns2=\"ns2\">" +
           Typed("id", "xsd:long", Value) + "</ns2:" + Element + ">";
  };
  data += reference("project", "2", "ObjectRef", projectId);
  if (!handler.empty()) data += reference("handler", "3", "AccountData", handler);
  if (!priority.empty()) data += reference("priority", "4", "ObjectRef", priority);
  if (!severity.empty()) data += reference("severity", "5", "ObjectRef", severity);

  AStr result;
  // The method's argument is itself a reference, to the IssueData with id 1, which is passed as
  // Second.
  if (!MantisCall("mc_issue_add", "<issue href=\"#1\"/>", data, true, -1, 0, result)) return false;
  AreaDone();
  // Copied out before the attachment calls, which overwrite result. The id is also stored before
  // the first file goes out, so it stays known if an attachment fails.
  const WStr issueId = Utf8ToWideStr(result);
  SetLastMantisIssueId(issueId);
  for (size_t i = 0; i < open.Handles.size() && i < open.Sizes.size(); ++i) {
    if (open.Handles[i] < 0) continue;
    if (open.Sizes[i] > 0) {
      const WStr sendAs = i < Lists.SendAs.size() ? Lists.SendAs[i] : WStr();
      // These elements come before the file's content, which MantisCall appends after them.
      const AStr first = Typed("issue_id", "xsd:long", issueId) + Typed("name", "xsd:string", sendAs) +
                         Typed("file_type", "xsd:string", MimeTypeOfFile(sendAs));
      if (!MantisCall("mc_issue_attachment_add", first, AStr(), true, open.Handles[i], open.Sizes[i], result))
        return false;
    }
    AreaDone();
  }
  return true;
}

}  // namespace qel
