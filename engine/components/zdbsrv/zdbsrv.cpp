// The database server program. It starts the engine component in server mode from its ini file and
// serves clients until it receives SIGTERM (or SIGINT) or the engine stops.
//
// Usage: zdbsrv [ini file]. Without an argument the ini file is the program's own path with its
// extension replaced by ".ini" (the installer writes it beside the program). Section "Server":
//   Configuration Folder      where the configuration and its lock and log files live (required)
//   Temporary Tables Folder   where temporary tables go (default: the system's temporary folder)
//   Address, Port             where the server listens (default: every address, port 12010; port 0
//                             lets the system choose)
// Once listening, one line "Listening on <address>:<port>" goes to standard output. Failures go to
// standard error with exit status 1; a clean stop exits with 0.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "engine/components/zdbcomponent_engine.h"
#include "engine/components/zdbcomponent_server.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/local/zdbserver_engine.h"
#include "platform/inifile.h"

namespace {

std::string DefaultIniFile() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "zdbsrv.ini";
  return self.replace_extension(".ini").string();
}

std::string Setting(const std::string& IniFile, const char* Key, const char* Default) {
  return platform::ReadProfileString(IniFile, "Server", Key, Default);
}

// Reads the ini file into the engine and starts it; returns the port it listens on.
int32_t StartServer(zdb::TZDBEngine& Engine, const std::string& IniFile) {
  zdb::TZDBEngineInstance& instance = Engine.GetInstance();
  const std::string configFolder = Setting(IniFile, "Configuration Folder", "");
  if (configFolder.empty())
    throw std::runtime_error("The ini file " + IniFile + " names no Configuration Folder in section Server");
  instance.SetEngineType(zdb::etServer);
  instance.SetConfigPath(zdb::FromUtf8(configFolder));
  const std::string tempFolder = Setting(IniFile, "Temporary Tables Folder", "");
  if (!tempFolder.empty()) instance.SetTempTablesPath(zdb::FromUtf8(tempFolder));
  instance.SetServerAddress(zdb::FromUtf8(Setting(IniFile, "Address", "")));
  const std::string port = Setting(IniFile, "Port", "12010");
  char* end = nullptr;
  const long value = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || value < 0 || value > 65535)
    throw std::runtime_error("The ini file " + IniFile + " gives an invalid Port: " + port);
  instance.SetServerPort(static_cast<int32_t>(value));
  Engine.Open();
  zdb::TZDBServerEngineManager* server = zdb::GetServerEngineManager(instance);
  return server != nullptr ? server->GetListeningPort() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string iniFile = argc > 1 ? argv[1] : DefaultIniFile();
  // The stop signals are taken by sigtimedwait below; every thread the engine starts inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  zdb::StartupFoundation();
  zdb::StartupComponents();
  int status = 0;
  try {
    zdb::TZDBEngine& engine = *zdb::GetGlobalEngine();
    const int32_t port = StartServer(engine, iniFile);
    const std::string address = zdb::ToUtf8(engine.GetInstance().GetServerAddress());
    std::printf("Listening on %s:%d\n", address.empty() ? "*" : address.c_str(), port);
    std::fflush(stdout);
    const timespec tick{1, 0};
    while (engine.GetActive()) {
      const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
      if (signal == SIGTERM || signal == SIGINT) break;
    }
    engine.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zdbsrv: %s\n", e.what());
    status = 1;
  }
  zdb::ShutdownComponents();
  zdb::ShutdownFoundation();
  return status;
}
