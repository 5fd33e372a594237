// The settings resource parser over outside bytes: it never reads beyond them, every property it
// keeps has a name of 1..255 bytes, and what it read, written out again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "report/qelsettings_store.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::SetSettingsMessageHandler([](const qel::WStr&, const qel::WStr&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes;
  // Most inputs get the valid header, so that the property list is what varies.
  if (size > 0 && (data[0] & 1) == 0) {
    const char* header = "TPF0\x0aTQelExcept\x09qelExcept";
    bytes.assign(header, header + 25);
    bytes.insert(bytes.end(), data + 1, data + size);
  } else {
    bytes.assign(data, data + size);
  }
  std::vector<qel::TQEProperty> props;
  qel::ParseSettingsBytes(bytes.data(), bytes.size(), props);
  for (const qel::TQEProperty& p : props) {
    Check(!p.name.empty() && p.name.size() <= 255);
    Check(p.typ == qel::ptString || p.typ == qel::ptInteger || p.typ == qel::ptBoolean);
    if (p.typ == qel::ptBoolean) Check(p.vBool <= 1);
  }
  const std::vector<uint8_t> encoded = qel::EncodeSettingsResource(props);
  std::vector<qel::TQEProperty> again;
  Check(qel::ParseSettingsBytes(encoded.data(), encoded.size(), again));
  Check(again.size() == props.size());
  for (size_t i = 0; i < props.size(); ++i) {
    Check(again[i].name == props[i].name && again[i].typ == props[i].typ);
    if (props[i].typ == qel::ptInteger) Check(again[i].vInt == props[i].vInt);
    if (props[i].typ == qel::ptBoolean) Check(again[i].vBool == props[i].vBool);
    if (props[i].typ == qel::ptString) Check(qel::ReadDualString(again[i].vStr) == qel::ReadDualString(props[i].vStr));
  }
  return 0;
}
