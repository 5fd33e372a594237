#include "platform/inifile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <vector>

#include "platform/utf16.h"

namespace platform {

namespace {

struct TLine {
  std::string Text;  // without its line end
  std::string Eol;   // "\r\n", "\n", "\r" or empty for a last line without one
};

std::vector<TLine> SplitLines(const std::string& content) {
  std::vector<TLine> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back({content.substr(pos), ""});
      break;
    }
    size_t eolLen = (content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n') ? 2 : 1;
    lines.push_back({content.substr(pos, end - pos), content.substr(end, eolLen)});
    pos = end + eolLen;
  }
  return lines;
}

std::string_view Trim(std::string_view text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && a == b) return true;
  const std::u16string ua = FromUtf8(a), ub = FromUtf8(b);
  UErrorCode status = U_ZERO_ERROR;
  int32_t r = u_strCaseCompare(ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                               static_cast<int32_t>(ub.size()), U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && r == 0;
}

// The section name of a header line "[Name]..." (text after "]" is ignored), or false.
bool SectionName(std::string_view line, std::string_view& name) {
  std::string_view t = Trim(line);
  if (t.size() >= 3 && static_cast<unsigned char>(t[0]) == 0xEF && t.substr(0, 3) == "\xEF\xBB\xBF")
    t = Trim(t.substr(3));  // a byte-order mark before the first section
  if (t.empty() || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

// The key name of a "Key=Value" line (comments and lines without "=" are no keys), or false.
bool KeyName(std::string_view line, std::string_view& name, std::string_view& value) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  name = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  return true;
}

// The lines [first, last) of the first section named Section; false when there is none.
bool FindSection(const std::vector<TLine>& lines, std::string_view section, size_t& header, size_t& end) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (!SectionName(lines[i].Text, name) || !SameName(name, Trim(section))) continue;
    header = i;
    end = i + 1;
    std::string_view other;
    while (end < lines.size() && !SectionName(lines[end].Text, other)) ++end;
    return true;
  }
  return false;
}

// An ini file is a small text file: anything larger is not one, and reading it whole would only
// grow memory (a device, a huge file).
constexpr off_t kMaxIniFileSize = 1 << 20;

[[noreturn]] void NotAnIniFile(const std::string& fileName, const char* why) {
  throw EIniFileError("Unable to read " + fileName + ": " + why);
}

// Reads a regular file whole. Anything else at the name (a folder, a pipe, a device) and a file above
// kMaxIniFileSize raise EIniFileError; false with the error for a file that cannot be opened.
bool ReadWholeFile(const std::string& fileName, std::string& content, int& error) {
  content.clear();
  // O_NONBLOCK: opening a pipe must not wait for a writer before it can be refused.
  int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    if (error == EISDIR) NotAnIniFile(fileName, "it is not a regular file");
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = errno;
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    NotAnIniFile(fileName, "it is not a regular file");
  }
  if (st.st_size > kMaxIniFileSize) {
    close(fd);
    NotAnIniFile(fileName, "it is larger than 1 MiB");
  }
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() > static_cast<size_t>(kMaxIniFileSize)) {  // grew while being read
      close(fd);
      NotAnIniFile(fileName, "it is larger than 1 MiB");
    }
  }
  close(fd);
  return true;
}

[[noreturn]] void WriteFailed(const std::string& fileName, int error) {
  throw EIniFileError("Unable to write to " + fileName + ": " + std::strerror(error));
}

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return fsync(fd) == 0;
}

// A new file: created with O_EXCL so that a file appearing meanwhile is never truncated.
// Returns false with EEXIST when it appeared.
bool CreateNewFile(const std::string& fileName, const std::string& content, TIniFileAccess access) {
  const mode_t mode = access == TIniFileAccess::OwnerOnly ? 0600 : 0666;  // the umask applies
  int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    WriteFailed(fileName, errno);
  }
  if (!WriteAll(fd, content)) {
    int error = errno;
    close(fd);
    unlink(fileName.c_str());
    WriteFailed(fileName, error);
  }
  if (close(fd) != 0) WriteFailed(fileName, errno);
  return true;
}

// An existing file: the new content goes to a temporary file beside it, which then replaces it.
void ReplaceFile(const std::string& fileName, const std::string& content, TIniFileAccess access) {
  std::string target = fileName;
  char resolved[PATH_MAX];
  if (realpath(fileName.c_str(), resolved)) target = resolved;  // write through a symbolic link
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) WriteFailed(fileName, errno);
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) WriteFailed(fileName, errno);
  temp = name.data();
  int error = 0;
  // A file that holds passwords keeps no permission beyond its owner's, whatever it had before.
  const mode_t mode = access == TIniFileAccess::OwnerOnly ? st.st_mode & 0700 : st.st_mode & 07777;
  if (fchmod(fd, mode) != 0 || !WriteAll(fd, content)) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    WriteFailed(fileName, error);
  }
}

// Whether a "Key=..." line reads back as that key: not as a comment (";" first) and not as a section
// header ("[" first, also behind a byte-order mark, which the reader skips before a header).
bool KeyReadsBack(std::string_view key) {
  std::string_view t = Trim(key);
  if (!t.empty() && (t.front() == ';' || t.front() == '[')) return false;
  if (t.substr(0, 3) == "\xEF\xBB\xBF") {
    t = Trim(t.substr(3));
    if (!t.empty() && t.front() == '[') return false;
  }
  return true;
}

void CheckName(std::string_view what, std::string_view text) {
  if (text.empty()) throw std::invalid_argument("Ini file " + std::string(what) + " name is empty");
  if (text.find_first_of("\r\n") != std::string_view::npos)
    throw std::invalid_argument("Ini file " + std::string(what) + " name holds a line break");
}

}  // namespace

void WriteProfileString(const std::string& FileName, std::string_view Section, std::string_view Key,
                        std::string_view Value, TIniFileAccess Access) {
  CheckName("section", Section);
  CheckName("key", Key);
  if (Section.find(']') != std::string_view::npos)
    throw std::invalid_argument("Ini file section name holds \"]\": " + std::string(Section));
  if (Key.find('=') != std::string_view::npos || !KeyReadsBack(Key))
    throw std::invalid_argument("Ini file key name cannot be stored: " + std::string(Key));
  if (Value.find_first_of("\r\n") != std::string_view::npos)
    throw std::invalid_argument("Ini file value holds a line break (key " + std::string(Key) + ")");

  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string content;
    int error = 0;
    const bool exists = ReadWholeFile(FileName, content, error);
    if (!exists && error != ENOENT) WriteFailed(FileName, error);

    std::vector<TLine> lines = SplitLines(content);
    std::string eol = "\r\n";
    for (const TLine& line : lines)
      if (!line.Eol.empty()) {
        if (line.Eol == "\n") eol = "\n";
        break;
      }
    const std::string keyLine = std::string(Key) + "=" + std::string(Value);

    size_t header = 0, end = 0;
    if (FindSection(lines, Section, header, end)) {
      bool replaced = false;
      for (size_t i = header + 1; i < end && !replaced; ++i) {
        std::string_view name, value;
        if (KeyName(lines[i].Text, name, value) && SameName(name, Trim(Key))) {
          lines[i].Text = std::string(name) + "=" + std::string(Value);  // the key keeps its spelling
          if (lines[i].Eol.empty()) lines[i].Eol = eol;
          replaced = true;
        }
      }
      if (!replaced) {
        size_t last = header;
        for (size_t i = header + 1; i < end; ++i)
          if (!Trim(lines[i].Text).empty()) last = i;
        if (lines[last].Eol.empty()) lines[last].Eol = eol;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last) + 1, TLine{keyLine, eol});
      }
    } else {
      if (!lines.empty() && lines.back().Eol.empty()) lines.back().Eol = eol;
      lines.push_back({"[" + std::string(Section) + "]", eol});
      lines.push_back({keyLine, eol});
    }

    std::string result;
    for (const TLine& line : lines) result += line.Text + line.Eol;
    if (exists) {
      ReplaceFile(FileName, result, Access);
      return;
    }
    if (CreateNewFile(FileName, result, Access)) return;
    // Someone created the file meanwhile: merge into what is there now.
  }
  WriteFailed(FileName, EEXIST);
}

std::string ReadProfileString(const std::string& FileName, std::string_view Section, std::string_view Key,
                              std::string_view Default) {
  std::string content;
  int error = 0;
  if (!ReadWholeFile(FileName, content, error)) return std::string(Default);
  const std::vector<TLine> lines = SplitLines(content);
  size_t header = 0, end = 0;
  if (!FindSection(lines, Section, header, end)) return std::string(Default);
  for (size_t i = header + 1; i < end; ++i) {
    std::string_view name, value;
    if (!KeyName(lines[i].Text, name, value) || !SameName(name, Trim(Key))) continue;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::string(Default);
}

}  // namespace platform
