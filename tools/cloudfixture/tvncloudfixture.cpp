// Builds the cloud that the installer logs into: a server configuration in a folder, with the user
// TVNAdmin, the database DB9999 (table Tenants and the KIWI row), and the stores STORE-Cloud-Programs
// (the server program, its ini, stand-in product programs and the uninstaller) and STORE-Install
// (a DBKIWI backup made here, the dictionary, the four receipts files and Spell.cfg).
//
// Usage: tvncloudfixture --folder DIR --server-program FILE [options]
//   --password PW        TVNAdmin's password (default: the installer settings' default)
//   --local-port N       Port written into the shipped TVNZDBsrvr.ini (default 12010)
//   --test-version X     adds "TestVersion=X" to the KIWI comment and X-prefixed programs
//   --versions LIST      the product programs' versions, blank-separated (default "1"): one
//                        "tvnstart vN.exe" and one "tvn vN.exe" per version
//   --no-programs        leaves out every "tvnstart v*.exe" and "tvn v*.exe"
// DIR must not hold a configuration yet. Layout made below DIR: config/ (the server configuration),
// data/DB9999/, stores/Programs/, stores/Install/, temp/. The SQL runs through a local session of the
// engine, so the configuration is exactly what the server program then reads.

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/zdbstartup.h"
#include "platform/inifile.h"
#include "tools/cloudfixture/cloudfixture_build.h"

namespace fs = std::filesystem;

namespace {

struct TOptions {
  std::string Folder;
  std::string ServerProgram;
  std::string Password = "R7zq T0ngu3s1";
  std::string LocalPort = "12010";
  std::string TestVersion;
  std::vector<std::string> Versions{"1"};
  bool Programs = true;
};

[[noreturn]] void Usage(const std::string& Problem) {
  throw std::runtime_error(Problem +
                           "\nusage: tvncloudfixture --folder DIR --server-program FILE [--password PW] "
                           "[--local-port N] [--test-version X] [--versions LIST] [--no-programs]");
}

// Versions become part of file names: plain words of letters, digits and dots only.
std::vector<std::string> SplitVersions(const std::string& List) {
  std::vector<std::string> versions;
  std::string word;
  for (size_t i = 0; i <= List.size(); ++i) {
    const char c = i < List.size() ? List[i] : ' ';
    if (c == ' ') {
      if (!word.empty()) versions.push_back(word);
      word.clear();
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '.') {
      word += c;
    } else {
      Usage("--versions takes versions of letters, digits and dots separated by blanks");
    }
  }
  if (versions.empty()) Usage("--versions names no version");
  return versions;
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("option " + arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--folder") options.Folder = value();
    else if (arg == "--server-program") options.ServerProgram = value();
    else if (arg == "--password") options.Password = value();
    else if (arg == "--local-port") options.LocalPort = value();
    else if (arg == "--test-version") options.TestVersion = value();
    else if (arg == "--versions") options.Versions = SplitVersions(value());
    else if (arg == "--no-programs") options.Programs = false;
    else Usage("unknown option " + arg);
  }
  if (options.Folder.empty()) Usage("--folder is missing");
  if (options.ServerProgram.empty()) Usage("--server-program is missing");
  if (options.Password.empty()) Usage("--password must not be empty");
  // The prefix becomes part of file names and of a LIKE pattern on the installer's side.
  if (options.TestVersion.size() > 1 ||
      (options.TestVersion.size() == 1 && !std::isalnum(static_cast<unsigned char>(options.TestVersion[0]))))
    Usage("--test-version takes one letter or digit");
  if (options.LocalPort.empty() || options.LocalPort.size() > 5 || options.LocalPort.find_first_not_of("0123456789") != std::string::npos ||
      std::stol(options.LocalPort) > 65535)
    Usage("--local-port takes a number from 0 to 65535");
  return options;
}

void WriteFile(const fs::path& Name, const std::string& Content, bool Executable) {
  std::ofstream out(Name, std::ios::binary | std::ios::trunc);
  out << Content;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + Name.string());
  if (Executable) fs::permissions(Name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
}

// A stand-in product program: says which program it is, and when TVN_STANDIN_LOG names a file,
// appends the same line there, so that a test can see that the installer started it.
std::string StandInProgram(const std::string& Name) {
  return "#!/bin/sh\n"
         "# Stand-in for the product program \"" + Name + "\" (cloud fixture).\n"
         "line=\"" + Name + " started\"\n"
         "echo \"$line\"\n"
         "if [ -n \"${TVN_STANDIN_LOG:-}\" ]; then echo \"$line\" >> \"$TVN_STANDIN_LOG\"; fi\n"
         "exit 0\n";
}

void FillProgramsStore(const TOptions& Options, const fs::path& Store) {
  fs::copy_file(Options.ServerProgram, Store / "TVNZDBsrvr.exe", fs::copy_options::overwrite_existing);
  fs::permissions(Store / "TVNZDBsrvr.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
  // The local server listens on loopback only: the cloud fixture may hold the same port on 127.0.0.2.
  // The installer adds the folders to this file after the download.
  const std::string ini = (Store / "TVNZDBsrvr.ini").string();
  platform::WriteProfileString(ini, "Server", "Address", "127.0.0.1");
  platform::WriteProfileString(ini, "Server", "Port", Options.LocalPort);
  if (Options.Programs) {
    std::vector<std::string> prefixes{""};
    if (!Options.TestVersion.empty()) prefixes.push_back(Options.TestVersion);
    for (const std::string& prefix : prefixes)
      for (const std::string& version : Options.Versions)
        for (const char* base : {"tvnstart v", "tvn v"}) {
          const std::string name = prefix + base + version + ".exe";
          WriteFile(Store / name, StandInProgram(name), true);
        }
  }
  WriteFile(Store / "TVNUninstall.exe", StandInProgram("TVNUninstall.exe"), true);
  platform::WriteProfileString((Store / "TVNUninstall.ini").string(), "Install", "Folder", "");
}

void FillInstallFiles(const fs::path& Store) {
  WriteFile(Store / "British.adm",
            "; British English word list (cloud fixture)\r\ncolour\r\nflavour\r\nharbour\r\nneighbour\r\n"
            "organise\r\ntenant\r\n",
            false);
  for (int week = 1; week <= 4; ++week) {
    std::string csv = "Date,Reference,TenantCode,Amount\r\n";
    for (int day = 1; day <= 3; ++day) {
      char line[80];
      std::snprintf(line, sizeof line, "2016-11-%02d,RCPT-%d%d,KIWI,%d.50\r\n", week * 7 - 7 + day, week, day,
                    100 * week + day);
      csv += line;
    }
    WriteFile(Store / ("Week " + std::to_string(week) + " Tenant Receipts.CSV"), csv, false);
  }
  WriteFile(Store / "Spell.cfg", "[Spell]\r\nDictionary=british.adm\r\nIgnoreUpperCase=1\r\n", false);
}

void Build(const TOptions& Options) {
  const fs::path root = fs::absolute(Options.Folder);
  if (fs::exists(root / "config" / "ZDBConfig.ZDBCfg"))
    throw std::runtime_error("the folder " + root.string() + " holds a cloud configuration already");
  std::string comment = "Build=7\r\nChannel=Cloud fixture";
  if (!Options.TestVersion.empty()) comment += "\r\nTestVersion=" + Options.TestVersion;
  cloudfixture::BuildCloudConfiguration(root, Options.Password, comment,
                                        {u"INSERT INTO \"Config\" VALUES ('Remember Grid Column Changes','','',X'4E')",
                                         u"INSERT INTO \"Config\" VALUES ('Remember Screen Size','','',X'4E')",
                                         u"INSERT INTO \"Config\" VALUES ('Backup Folder','','',X'433A5C4261636B757073')"});
  zdb::GetGlobalEngine()->Close();
  fs::remove_all(root / "data" / "DBKIWI");  // the backup's database lived only for the backup

  FillProgramsStore(Options, root / "stores" / "Programs");
  FillInstallFiles(root / "stores" / "Install");
}

}  // namespace

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  zdb::StartupComponents();
  int status = 0;
  try {
    Build(ParseOptions(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tvncloudfixture: %s\n", e.what());
    status = 1;
  }
  zdb::ShutdownComponents();
  zdb::ShutdownFoundation();
  return status;
}
