/*
 * Replaces a file by writing a temporary neighbour and renaming it over the path, and reads the
 * umask from /proc so that callers can work out a mode. The first error is kept in a local
 * variable and skips the later steps, except that close still runs. A failure then removes the
 * temporary file.
 */
#include "platform/safefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

bool ReplaceFileContent(const std::string& FileName, std::string_view Content, mode_t Mode) {
  const size_t slash = FileName.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  if (base.empty()) {
    errno = EISDIR;
    return false;
  }
  // For "/a/b.txt" this gives "/a/.b.txt.XXXXXX". It must be the same folder because rename cannot
  // cross file systems.
  std::string pattern = dir + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the file with O_EXCL: an existing name, a link included, is never opened.
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  int error = 0;
  if (fchmod(fd, Mode & 07777) != 0) error = errno;
  size_t done = 0;
  while (error == 0 && done < Content.size()) {
    const ssize_t n = write(fd, Content.data() + done, Content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // Flushed before the rename, so that a crash cannot leave the path naming a file whose content
  // never reached the disk.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(name.data(), FileName.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(name.data());
    // unlink may have changed errno.
    errno = error;
    return false;
  }
  return true;
}

mode_t CurrentUmask() {
  // umask() can only be read by setting it, which would race with other threads creating files.
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  return 022;
}

}  // namespace platform
