#pragma once
// Start-up and exit of the engine foundation. The program calls StartupFoundation() once before any
// engine object exists and ShutdownFoundation() at exit, after the last engine object is gone.
//
// Start-up runs the units in order: the version unit reads the engine module's version information
// (EngineVersionInfo), the text unit captures the host decimal separators and creates the twenty
// global character sets, the common unit seeds the random generator from the clock. Exit runs in
// reverse: the character sets are freed, then the version information.
//
// Each unit keeps a counter so that a second start-up (or a second exit) does nothing; after an exit
// a new start-up runs again. Both calls are safe from any thread.

namespace zdb {

void StartupFoundation();
void ShutdownFoundation();

// Whether the foundation is started (between StartupFoundation() and ShutdownFoundation()).
bool FoundationStarted();

}  // namespace zdb
