#pragma once
// Shared libraries loaded at run time (the engine's external modules): load by file name, look up an
// exported symbol, free. A library is loaded with every symbol resolved at once, so that a library
// with a missing dependency fails at load time rather than on its first call, and its symbols stay
// local to it, so that two modules exporting the same entry point names never see each other's.
//
// Loads and frees of one file are counted by the system: each successful LoadLibrary needs one
// FreeLibrary. Paths are UTF-8. Nothing here throws.

#include <string>

namespace platform {

// An opaque handle of a loaded library; null when loading failed.
using LibraryHandle = void*;

// Loads the library file; null on failure, with the system's text for it in *error when given.
LibraryHandle LoadLibrary(const std::string& fileName, std::string* error = nullptr);
// The address of the exported symbol, or null when the library does not export it.
void* FindSymbol(LibraryHandle library, const char* name);
// Releases one load of the library; false on failure, with the system's text in *error when given.
bool FreeLibrary(LibraryHandle library, std::string* error = nullptr);

}  // namespace platform
