// The fuzz targets linked into one replay program: name, entry and optional initialiser.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zdbfuzz {

struct Target {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
  int (*init)(int* argc, char*** argv);
};

// Ends with an entry whose name is null.
extern const Target kTargets[];

}  // namespace zdbfuzz
