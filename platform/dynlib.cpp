#include "platform/dynlib.h"

#include <dlfcn.h>

namespace platform {

namespace {
void TakeError(std::string* error) {
  const char* text = dlerror();
  if (error != nullptr) *error = text != nullptr ? text : "unknown error";
}
}  // namespace

LibraryHandle LoadLibrary(const std::string& fileName, std::string* error) {
  // An empty name would give the program itself.
  if (fileName.empty()) {
    if (error != nullptr) *error = "empty library file name";
    return nullptr;
  }
  // A name without a slash would be searched along the system's library path: always name a file.
  const std::string name = fileName.find('/') == std::string::npos ? "./" + fileName : fileName;
  dlerror();
  LibraryHandle library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) TakeError(error);
  return library;
}

void* FindSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

bool FreeLibrary(LibraryHandle library, std::string* error) {
  if (library == nullptr) {
    if (error != nullptr) *error = "no library";
    return false;
  }
  dlerror();
  if (dlclose(library) == 0) return true;
  TakeError(error);
  return false;
}

}  // namespace platform
