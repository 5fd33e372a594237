/*
 * Keeps named text values in one file that is loaded in full by every read, write and delete, with
 * no cache between calls. Each operation takes the lock, loads the entries and looks for a match;
 * a change then writes the whole list back. The lock object lives until the operation returns, so
 * load, change and store form one step for all processes that use the same lock file. A failure at
 * any stage comes back as false.
 */
#include "platform/userregistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/userfolders.h"

namespace platform {

namespace {

constexpr off_t kMaxStoreBytes = 16 * 1024 * 1024;

struct TEntry {
  std::string key;  // root and key path joined by a backslash
  std::string name;
  std::string value;
};

std::string FolderName() {
  const std::string config = GetXdgConfigHome();
  return config.empty() ? std::string() : config + "/zdb";
}

// Bytes outside A to Z stay as they are, so the result does not depend on the locale and UTF-8
// sequences survive.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Root "R" with key path "\A\B\" gives "R\A\B". Backslashes inside the path are not merged.
std::string FullKey(const std::string& root, const std::string& keyPath) {
  size_t begin = 0, end = keyPath.size();
  while (begin < end && keyPath[begin] == '\\') ++begin;
  while (end > begin && keyPath[end - 1] == '\\') --end;
  return root + "\\" + keyPath.substr(begin, end - begin);
}

// Keeps raw tabs and line feeds out of the fields, since Load splits the file at exactly these
// characters.
std::string Escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// Undoes Escape in one pass from the left: a doubled backslash followed by t gives a backslash and
// a t, not a tab. An unknown escape yields its second character, and a lone backslash at the end
// is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return out;
}

// Reads the store; a missing file is an empty store. False when it exists but must not be read.
bool Load(const std::string& file, std::vector<TEntry>& entries) {
  entries.clear();
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Only a missing file counts as empty. Were other errors treated so, a writer would replace a
  // store it could not read with one holding just its new value.
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  // The checks use the open descriptor, so they apply to the file that is then read even if the
  // path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size > kMaxStoreBytes) {
    close(fd);
    return false;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // The last line may lack its line feed.
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;  // a damaged line is dropped, the rest kept
    entries.push_back({Unescape(line.substr(0, tab1)), Unescape(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                       Unescape(line.substr(tab2 + 1))});
  }
  return true;
}

bool Store(const std::string& file, const std::vector<TEntry>& entries) {
  std::string text;
  for (const TEntry& e : entries) text += Escape(e.key) + "\t" + Escape(e.name) + "\t" + Escape(e.value) + "\n";
  // The temporary file lies in the same folder because rename cannot cross file systems. mkstemp
  // fills in the X characters in place, so temp then holds the real name.
  std::string temp = file + ".XXXXXX";
  const int fd = mkstemp(temp.data());  // mode 0600
  if (fd < 0) return false;
  size_t put = 0;
  bool ok = true;
  while (ok && put < text.size()) {
    const ssize_t n = write(fd, text.data() + put, text.size() - put);
    if (n <= 0) ok = false;
    else put += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  ok = ok && fsync(fd) == 0;
  // close stands first so that it runs even after an earlier failure.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// Holds the store's lock file locked for the life of the object.
class TStoreLock {
 public:
  // The lock is on a file of its own because Store replaces the data file: a lock on the old one
  // would not hold back a process that opens the new one.
  TStoreLock(const std::string& file, bool exclusive, bool create) {
    const std::string folder = FolderName();
    if (create) {
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
      // An existing folder is fine. On any other error FFd stays -1 and Held reports false.
      if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
    FFd = open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (FFd >= 0 && flock(FFd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      close(FFd);
      FFd = -1;
    }
  }
  ~TStoreLock() {
    // Closing the descriptor also releases the lock.
    if (FFd >= 0) close(FFd);
  }
  // A copy would close the same descriptor twice.
  TStoreLock(const TStoreLock&) = delete;
  TStoreLock& operator=(const TStoreLock&) = delete;
  bool Held() const { return FFd >= 0; }

 private:
  int FFd = -1;
};

bool Matches(const TEntry& e, const std::string& key, const std::string& name) {
  return LowerAscii(e.key) == LowerAscii(key) && LowerAscii(e.name) == LowerAscii(name);
}

}  // namespace

std::string UserRegistryFileName() {
  const std::string folder = FolderName();
  return folder.empty() ? std::string() : folder + "/registry";
}

bool ReadRegistryValue(const std::string& root, const std::string& keyPath, const std::string& valueName,
                       std::string& value) {
  const std::string file = UserRegistryFileName();
  if (file.empty()) return false;
  TStoreLock lock(file, false, false);
  std::vector<TEntry> entries;
  // Without a lock file nobody has written yet, and a reader creates nothing.
  if (!lock.Held() || !Load(file, entries)) return false;
  const std::string key = FullKey(root, keyPath);
  for (const TEntry& e : entries)
    if (Matches(e, key, valueName)) {
      value = e.value;
      return true;
    }
  return false;
}

bool WriteRegistryValue(const std::string& root, const std::string& keyPath, const std::string& valueName,
                        const std::string& value) {
  const std::string file = UserRegistryFileName();
  if (file.empty()) return false;
  TStoreLock lock(file, true, true);
  std::vector<TEntry> entries;
  if (!lock.Held() || !Load(file, entries)) return false;
  const std::string key = FullKey(root, keyPath);
  // A damaged file may name a value twice: the first keeps the new text, the others go.
  bool found = false;
  for (size_t i = 0; i < entries.size();) {
    if (!Matches(entries[i], key, valueName)) {
      ++i;
    } else if (!found) {
      // The entry keeps the spelling of key and name it was first stored with.
      entries[i++].value = value;
      found = true;
    } else {
      // The next entry moves into position i, so i must not advance here.
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (!found) entries.push_back({key, valueName, value});
  return Store(file, entries);
}

bool DeleteRegistryValue(const std::string& root, const std::string& keyPath, const std::string& valueName) {
  const std::string file = UserRegistryFileName();
  if (file.empty()) return false;
  // Creates nothing: without a lock file the result is false.
  TStoreLock lock(file, true, false);
  std::vector<TEntry> entries;
  if (!lock.Held() || !Load(file, entries)) return false;
  const std::string key = FullKey(root, keyPath);
  const size_t before = entries.size();
  std::erase_if(entries, [&](const TEntry& e) { return Matches(e, key, valueName); });
  // The file is rewritten only if something was removed.
  return entries.size() != before && Store(file, entries);
}

}  // namespace platform
