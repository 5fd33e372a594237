// Tracker replies from outside, read as the client reads them (entities decoded first): the element
// finder and the readers of the three tracker protocols.
//
// What must hold: every element found lies inside the reply, in order and without overlap; the
// readers' parallel lists stay parallel; ids sent back are plain digits; a value escaped for a body
// decodes back to itself and can open no element; the SOAP tracker's OS text is a prefix of at most
// 31 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/qeltracker.h"

namespace {

void CheckRanges(const std::string& Xml, const char* Tag) {
  size_t last = 0;
  for (const qel::TXmlRange& r : qel::FindXmlElements(Xml, Tag)) {
    if (r.Begin < last || r.Begin > r.ContentBegin || r.ContentBegin > r.ContentEnd || r.ContentEnd > r.End ||
        r.End > Xml.size())
      std::abort();
    last = r.End;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string reply = qel::DecodeXmlEntities(raw);

  for (const char* tag : {"<item", "<item>", "<member>", "<struct>", "<return", "<"}) CheckRanges(reply, tag);

  qel::AStr result;
  qel::WStr error;
  if (qel::ReadFogBugzReply(reply, result, error) && result.empty()) std::abort();
  std::vector<qel::WStr> areas, projects;
  qel::ReadFogBugzList(reply, "<area>", "<sArea>", areas, "<sProject>", &projects);
  if (areas.size() != projects.size()) std::abort();

  if (qel::ReadBugZillaReply(reply, result, error) && result.empty()) std::abort();
  for (const qel::AStr& id : qel::ReadBugZillaIds(reply))
    if (id.empty() || id.find_first_not_of("0123456789") != qel::AStr::npos) std::abort();
  qel::TTrackerVocabulary v;
  qel::ReadBugZillaProducts(reply, v);
  qel::ReadBugZillaFields(reply, v);
  if (v.Areas.size() != v.AreaProjects.size() || v.Versions.size() != v.VersionProjects.size()) std::abort();
  (void)qel::BugZillaMember(reply, "name");

  if (qel::ReadMantisReply(reply, result, error) && result.empty()) std::abort();
  std::vector<qel::WStr> names, ids;
  qel::ReadMantisProjects(reply, names, ids);
  if (names.size() != ids.size()) std::abort();
  for (const qel::WStr& n : names)
    if (n.empty()) std::abort();
  names.clear();
  ids.clear();
  qel::ReadMantisItems(reply, names, &ids);
  if (names.size() != ids.size()) std::abort();
  qel::ReadMantisStrings(reply, names);

  const qel::AStr escaped = qel::XmlEscape(raw);
  if (escaped.find_first_of("<>\"'") != qel::AStr::npos || qel::DecodeXmlEntities(escaped) != raw) std::abort();
  const qel::WStr os = qel::Utf8ToWideStr(raw);
  const qel::WStr cut = qel::MantisOsText(os);
  if (cut.size() > 31 || os.compare(0, cut.size(), cut) != 0) std::abort();
  return 0;
}
