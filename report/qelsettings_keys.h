#pragma once
// The settings keys: the program's settings resource and the built-in default table, both built
// from the readable lists in qelsettings_keys.cpp (the resource bytes at compile time).

#include <string_view>

#include "report/qelsettings_store.h"

namespace qel {

// The built-in default of a key, or nullptr when the key has none.
const TQEProperty* BuiltInProperty(std::string_view Name);

}  // namespace qel
