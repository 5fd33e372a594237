// An outside report file: any bytes. The duplicate search and the size trim must stay inside the
// file's bytes, and what they leave must be the file with one piece cut out (the search: one old
// report; the trim: everything before a report start). The readers of report texts must not fail on
// whatever the file decodes to.
//
// Input: byte 0 chooses how many checksums form the key (0..2) and, from bit 2 on, the size limit in
// KiB; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/utf16.h"
#include "report/qelsave.h"

namespace {

const char16_t kNewReport[] =
    u"date/time         : 2026-12-13\r\n"
    u"executable        : prog\r\n"
    u"current module    : prog\r\n"
    u"exception class   : E\r\n"
    u"version           : 1\r\n"
    u"callstack crc     : $11111111, $22222222, $33333333\r\n"
    u"\r\n"
    u"error details:\r\nx";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const std::string original(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const size_t kKeyLengths[3] = {9, 20, 31};
  const std::string key = std::string("$11111111, $22222222, $33333333").substr(0, kKeyLengths[(control & 3) % 3]);

  std::string file = original;
  qel::WStr report = kNewReport;
  const size_t kept = qel::RemoveDuplicateReport(file.data(), file.size(), key, report);
  if (kept > original.size()) std::abort();
  if (kept < original.size()) {
    // One piece cut out: a prefix and a suffix of the original remain.
    const size_t removed = original.size() - kept;
    size_t prefix = 0;
    while (prefix < kept && file[prefix] == original[prefix]) ++prefix;
    if (std::memcmp(file.data() + prefix, original.data() + prefix + removed, kept - prefix) != 0) std::abort();
    if (qel::ReportHeaderValue(report, u"count").empty()) std::abort();
  } else if (report != kNewReport) {
    std::abort();
  }

  file.resize(kept);
  const std::string before = file;
  const uint32_t limit = static_cast<uint32_t>(control >> 2) * 1024u + 1u;
  const size_t trimmed = qel::TrimReportFile(file.data(), file.size(), limit);
  if (trimmed > before.size()) std::abort();
  if (before.compare(before.size() - trimmed, trimmed, file.data(), trimmed) != 0) std::abort();
  if (trimmed < before.size() && before.compare(before.size() - trimmed, 9, "date/time") != 0) std::abort();

  // The readers on the decoded file.
  qel::WStr text = qel::Utf8ToWideStr(original);
  qel::ReportHeaderValue(text, u"callstack crc");
  qel::ReportSectionText(text, u"error details");
  qel::InsertReportHeaderLine(text, u"count", u"callstack crc", u"2");
  return 0;
}
