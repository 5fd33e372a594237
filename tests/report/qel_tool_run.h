#pragma once
// Running the system's binutils and assemblers from a test: a temporary folder for their files, the
// command with its output into a file, and the file read back.

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace qeltest {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs a shell command with its output into a file; returns the exit status (-1 when it did not end
// normally).
inline int RunTool(const std::string& command, const std::filesystem::path& output) {
  const int status = std::system((command + " >" + Quote(output.string()) + " 2>&1").c_str());
  return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempFolder {
 public:
  explicit TTempFolder(const char* Prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(Prefix) + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) FPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

}  // namespace qeltest
