// Tracker replies from outside: the entity decoding and the path-based XML extractor. The input's
// first line is the element path, its second the name element, the rest the reply.
//
// What must hold: decoding never lengthens the text and leaves text without "&" alone; the extractor's
// result is always a piece of the reply, and a path that is not in the reply at all finds nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/qelwinhttp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t firstBreak = input.find('\n');
  if (firstBreak == std::string::npos) return 0;
  const size_t secondBreak = input.find('\n', firstBreak + 1);
  if (secondBreak == std::string::npos) return 0;
  const std::string path = input.substr(0, firstBreak);
  const std::string nameElement = input.substr(firstBreak + 1, secondBreak - firstBreak - 1);
  const std::string xml = input.substr(secondBreak + 1);

  const std::string decoded = qel::DecodeXmlEntities(xml);
  if (decoded.size() > xml.size()) std::abort();
  if (xml.find('&') == std::string::npos && decoded != xml) std::abort();

  for (int level = 0; level <= 2; ++level) {
    for (bool resolve : {false, true}) {
      std::string result;
      std::vector<qel::WStr> list;
      qel::TWinHttp::ExtractXml(decoded, path, result, &list, resolve, nullptr, nameElement, level);
      if (!result.empty() && decoded.find(result) == std::string::npos) std::abort();
      if (list.empty() && !result.empty()) std::abort();
      std::string single;
      qel::TWinHttp::ExtractXml(decoded, path, single, nullptr, resolve, nullptr, nameElement, level);
      if (single != result) std::abort();
    }
  }
  qel::AStr absent = "<qel-absent-tag>";
  std::string none = "x";
  if (decoded.find("qel-absent-tag") == std::string::npos) {
    qel::TWinHttp::ExtractXml(decoded, absent, none, nullptr, false, nullptr, "", 0);
    if (!none.empty()) std::abort();
  }
  return 0;
}
