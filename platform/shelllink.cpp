/*
 * Writes desktop entries and reads their Exec value back, which carries two layers of escaping.
 * QuoteExecArgument applies the inner layer to one argument, and Save adds the outer one to the
 * whole value through EscapeValue. SplitExecValue takes them off in reverse order: UnescapeValue
 * first, then the quotes. Callers must quote before SetPath and SetArguments, since Save joins
 * both texts as they are.
 */
#include "platform/shelllink.h"

#include <unistd.h>

#include "platform/safefile.h"

namespace platform {

namespace {

// The string escapes of a desktop entry value.
std::string EscapeValue(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Only a leading blank needs escaping: readers skip blanks after the equals sign, so it
      // would be lost.
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default: out += c;
    }
  }
  return out;
}

bool UnescapeValue(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 's': out += ' '; break;
      default: return false;
    }
  }
  return true;
}

std::string BaseNameWithoutExtension(const std::string& fileName) {
  size_t slash = fileName.rfind('/');
  std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const std::string ext = ".desktop";
  // The strict comparison keeps a file named just ".desktop" from ending up with an empty name.
  if (base.size() > ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
    base.resize(base.size() - ext.size());
  return base;
}

}  // namespace

std::string QuoteExecArgument(std::string_view Text) {
  std::string out = "\"";
  for (char c : Text) {
    // The text a$5% becomes "a\$5%%"; Save then stores the backslash doubled.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

bool SplitExecValue(std::string_view StoredValue, std::vector<std::string>& Arguments) {
  Arguments.clear();
  std::string exec;
  if (!UnescapeValue(StoredValue, exec)) return false;
  size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (exec[i] == '"') {
      ++i;
      for (;;) {
        if (i >= exec.size()) return false;
        char c = exec[i++];
        if (c == '"') break;
        if (c == '\\') {
          if (i >= exec.size()) return false;
          c = exec[i++];
        } else if (c == '%') {
          // Inside quotes a percent sign is valid only when doubled, and the pair yields one.
          if (i >= exec.size() || exec[i] != '%') return false;
          ++i;
        }
        arg += c;
      }
      // A closing quote must end the argument, so "a"b is malformed.
      if (i < exec.size() && exec[i] != ' ') return false;
    } else {
      while (i < exec.size() && exec[i] != ' ') arg += exec[i++];
    }
    // An empty pair of quotes arrives here too and gives an empty argument.
    Arguments.push_back(std::move(arg));
  }
  return true;
}

bool TShellLink::Save(const std::string& FileName) const {
  std::string exec = FPath;
  if (!FArguments.empty()) exec += " " + FArguments;
  const std::string content = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" +
                              EscapeValue(BaseNameWithoutExtension(FileName)) + "\nExec=" + EscapeValue(exec) +
                              "\n";
  // Never through a link planted at the path, and never half-written over an older entry.
  return ReplaceFileContent(FileName, content, 0755 & ~CurrentUmask());
}

bool DeleteShellLink(const std::string& FileName) { return unlink(FileName.c_str()) == 0; }

}  // namespace platform
