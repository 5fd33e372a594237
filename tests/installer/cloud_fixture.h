#pragma once
// The cloud server of the installer's tests: a server engine of this process on 127.0.0.2 (a port the
// system picks) with user TVNAdmin, database DB9999 (table Tenants, the KIWI row), store
// STORE-Cloud-Programs holding the server program as "TVNZDBsrvr.exe" with its ini, stand-in
// programs and the uninstaller, and store STORE-Install holding a DBKIWI backup (with its Config
// table), the dictionary, four receipt files and "Spell.cfg". Digests() gives what an installer
// settings file must name for the programs.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/client/zdbengine_settings.h"
#include "engine/components/zdbcomponent_database.h"
#include "engine/components/zdbcomponent_engine.h"
#include "engine/components/zdbcomponent_literals.h"
#include "engine/components/zdbcomponent_session.h"
#include "engine/local/zdbserver_engine.h"
#include "installer/installsettings.h"
#include "installer/sha256.h"
#include "platform/utf16.h"
#include "tools/cloudfixture/cloudfixture_build.h"

namespace installer_test {

inline std::u16string U(const std::string& Text) { return platform::FromUtf8(Text); }

inline std::string ReadAll(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& Name, const std::string& Content) {
  std::ofstream(Name, std::ios::binary) << Content;
}

// A TCP port of 127.0.0.1 that nothing listens on right now.
inline int32_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  int32_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// Ends a server program that an installer started, and waits for it.
inline void StopProcess(pid_t Process) {
  if (Process <= 0) return;
  kill(Process, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(Process, &status, WNOHANG) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(Process, SIGKILL);
  waitpid(Process, nullptr, 0);
}

class TCloud {
 public:
  // Builds the cloud configuration under Folder and starts its server. With RealServer the store
  // offers the server program itself (about 100 MB in a sanitizer build); else a small script that
  // runs it with the ini beside the script, which is quicker to download and behaves the same.
  explicit TCloud(const std::string& Folder, bool RealServer = false) : FFolder(Folder) {
    zdb::TZDBEngine& engine = *zdb::GetGlobalEngine();
    engine.Close();
    engine.GetInstance().ResetToDefaults();
    cloudfixture::BuildCloudConfiguration(FFolder, installer::TInstallerSettings{}.CloudPassword, "Build=7",
                                          {u"INSERT INTO \"Config\" VALUES ('Remember Screen Size','','',X'4E')",
                                           u"CREATE TABLE \"Tenants\" (\"TenantCode\" VARCHAR(10), \"TenantName\" VARCHAR(60))",
                                           u"INSERT INTO \"Tenants\" VALUES ('T1', 'First Tenant')"});
    engine.Close();
    engine.GetInstance().ResetToDefaults();

    if (RealServer)
      AddProgram("TVNZDBsrvr.exe", ReadAll(ZDBSRV_PROGRAM));
    else
      AddProgram("TVNZDBsrvr.exe", std::string("#!/bin/sh\nexec '") + ZDBSRV_PROGRAM + "' \"${0%.exe}.ini\"\n");
    WriteAll(ProgramsFolder() + "/TVNZDBsrvr.ini", "[Server]\r\nConfiguration Folder=C:\\TVNZDB\r\n");
    AddProgram("tvnstart v1.exe", "#!/bin/sh\nexit 0\n");
    AddProgram("tvnstart v2.exe", "#!/bin/sh\necho started > \"$HOME/started\"\n");
    AddProgram("tvn v2.exe", "#!/bin/sh\nexit 0\n");
    AddProgram("TVNUninstall.exe", "#!/bin/sh\nexit 0\n");
    WriteAll(InstallFolder() + "/British.adm", "colour\r\nharbour\r\n");
    for (int week = 1; week <= 4; ++week)
      WriteAll(InstallFolder() + "/Week " + std::to_string(week) + " Tenant Receipts.CSV",
               "Tenant,Amount\r\nT1," + std::to_string(100 * week) + "\r\n");
    WriteAll(InstallFolder() + "/Spell.cfg", "[Spell]\r\nDictionary=british.adm\r\n");

    FServer = std::make_unique<zdb::TZDBServerEngineManager>();
    FServer->GetSettings().SetConfigPath(U(FFolder + "/config"));
    FServer->GetSettings().SetTempTablesPath(U(FFolder + "/temp"));
    FServer->Address = u"127.0.0.2";
    FServer->Port = 0;
    FServer->SetAuthorizedAddresses({u"*"});
    FServer->Open();
    FPort = FServer->GetListeningPort();
  }
  ~TCloud() {
    zdb::GetGlobalEngine()->Close();
    FServer.reset();
  }

  int32_t Port() const { return FPort; }
  std::string ProgramsFolder() const { return FFolder + "/stores/Programs"; }
  std::string InstallFolder() const { return FFolder + "/stores/Install"; }
  const std::map<std::string, std::string>& Digests() const { return FDigests; }

  // Puts a program into STORE-Cloud-Programs, with its digest for the settings.
  void AddProgram(const std::string& Name, const std::string& Content) {
    WriteAll(ProgramsFolder() + "/" + Name, Content);
    FDigests[Name] = installer::Sha256Hex(Content);
  }

  // Settings that reach this cloud and a local server at a free port.
  installer::TInstallerSettings Settings() const {
    installer::TInstallerSettings s;
    s.CloudAddress = "127.0.0.2";
    s.CloudPort = FPort;
    s.LocalPort = FreeLoopbackPort();
    s.Digests = FDigests;
    return s;
  }

  // Runs SQL on the cloud as its administrator (Database "" is the configuration).
  void Execute(const std::u16string& SQL, const std::u16string& Database = u"") const {
    zdb::TZDBSession session(nullptr);
    session.SetSessionName(u"CloudAdmin");
    session.SetSessionType(zdb::stRemote);
    session.SetRemoteAddress(u"127.0.0.2");
    session.SetRemotePort(FPort);
    session.SetRemotePing(false);
    session.SetLoginUser(u"Administrator");
    session.SetLoginPassword(zdb::ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    session.Open();
    if (Database.empty()) {
      session.Execute(SQL);
    } else {
      zdb::TZDBDatabase db(&session);
      db.SetDatabaseName(Database);
      db.SetDatabase(Database);
      db.Execute(SQL);
      db.Close();
    }
    session.Close();
  }

  // The demo tenant's comment, where the test-version prefix comes from.
  void SetTenantComment(const std::string& Comment) const {
    Execute(u"UPDATE \"Tenants\" SET \"InternalComment\" = " + zdb::QuotedSQLStr(U(Comment)) +
                u" WHERE \"TenantCode\" = 'KIWI'",
            u"DB9999");
  }

 private:
  std::string FFolder;
  std::map<std::string, std::string> FDigests;
  std::unique_ptr<zdb::TZDBServerEngineManager> FServer;
  int32_t FPort = 0;
};

}  // namespace installer_test
