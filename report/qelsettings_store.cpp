/*
 * Keeps one parsed, reference-counted property list per module and converts between property lists
 * and resource bytes. ReferenceModuleSettings finds or creates a module's entry; on creation
 * LoadModuleProperties fetches the bytes, parses them, deciphers stored passwords and lays
 * run-time credentials over them. Each successful reference needs one ReleaseModuleSettings, and
 * the last one destroys the entry. The first load runs under the shared block's lock and takes the
 * resource, hook and entry locks inside it, so code holding one of those must not ask for the
 * block's lock. For the same reason the message handler and the decipher must not reference or
 * release module settings.
 */
#include "report/qelsettings_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/codepage.h"

namespace qel {

namespace {

// 4 + 1 + 10 + 1 + 9 = 25 bytes, the 10 and 9 being the lengths of the names after them.
// EncodeResource in qelsettings_keys.cpp writes the same start, so the two must change together.
constexpr uint8_t kHeader[25] = {'T', 'P', 'F', '0', 10, 'T', 'Q', 'e', 'l', 'E', 'x', 'c', 'e',
                                 'p', 't', 9,  'q', 'e', 'l', 'E', 'x', 'c', 'e', 'p', 't'};

std::mutex gResourcesLock;
std::map<TModule, std::vector<uint8_t>> gResources;  // guarded by gResourcesLock

std::mutex gHooksLock;
TSettingsMessage gMessage;       // guarded by gHooksLock
TPasswordDecipher gDecipher;     // guarded by gHooksLock

// The shared block.
struct TSharedBlock {
  std::mutex Lock;
  int32_t References = 0;                                // guarded by Lock
  // Held by pointer so that an entry keeps its address when the list grows or another entry is
  // erased; callers keep raw pointers to entries.
  std::vector<std::unique_ptr<TQESettingsModule>> List;  // guarded by Lock
};

TSharedBlock& Block() {
  static TSharedBlock* block = new TSharedBlock;  // outlives every static that may still release
  return *block;
}

void ShowMessage(const WStr& Caption, const WStr& Text) {
  TSettingsMessage handler;
  {
    std::lock_guard<std::mutex> lock(gHooksLock);
    // Copied so that the handler runs without gHooksLock and may itself install another handler
    // without a deadlock.
    handler = gMessage;
  }
  if (handler) handler(Caption, Text);
  else std::fprintf(stderr, "%s: %s\n", WideStrToUtf8(Caption).c_str(), WideStrToUtf8(Text).c_str());
}

// A bounds-checked cursor over bytes it does not own. FPos never exceeds FSize, so FSize - FPos
// cannot wrap, and a failed read leaves the position where it was.
class TReader {
 public:
  TReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  bool Byte(uint8_t& V) {
    if (FPos >= FSize) return false;
    V = FData[FPos++];
    return true;
  }
  bool Bytes(size_t N, std::string& Out) {
    // Compared with the bytes left instead of testing FPos + N, which could overflow for a huge N
    // taken from the data.
    if (N > FSize - FPos) return false;
    Out.assign(reinterpret_cast<const char*>(FData + FPos), N);
    FPos += N;
    return true;
  }
  template <typename T>
  bool Value(T& V) {
    if (sizeof(T) > FSize - FPos) return false;
    std::memcpy(&V, FData + FPos, sizeof(T));  // the host is little-endian, as the format
    FPos += sizeof(T);
    return true;
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// The first match wins. The parser keeps duplicate names, so the order in the resource decides
// which value counts.
const TQEProperty* FindIn(const std::vector<TQEProperty>& Props, std::string_view Name) {
  for (const TQEProperty& p : Props)
    if (p.name == Name) return &p;
  return nullptr;
}

// A missing key and a key of another type both give an empty text.
WStr TextOf(const std::vector<TQEProperty>& Props, std::string_view Name) {
  const TQEProperty* p = FindIn(Props, Name);
  return p != nullptr && p->typ == ptString ? ReadDualString(p->vStr) : WStr();
}

// Sets the first property of that name or appends a new text property. An existing property that
// is not text is left unchanged, and an empty text is stored as an empty block, as the parser
// does.
void SetText(std::vector<TQEProperty>& Props, std::string_view Name, const WStr& Text) {
  for (TQEProperty& p : Props)
    if (p.name == Name) {
      if (p.typ == ptString) p.vStr = Text.empty() ? TDualString() : NewDualString(Text);
      return;
    }
  TQEProperty p;
  p.name = std::string(Name);
  p.typ = ptString;
  p.vStr = Text.empty() ? TDualString() : NewDualString(Text);
  if (Props.size() == Props.capacity()) Props.reserve(Props.capacity() + kPropertyCapacityStep);
  Props.push_back(std::move(p));
}

WStr Credential(const TCredentialSource& Source) {
  // A variable that is set but empty counts as unset, so the registry value is used then.
  if (const char* env = std::getenv(Source.Environment); env != nullptr && *env != '\0') return Utf8ToWideStr(env);
  return ReadRegistryString(TRegistryRoot::CurrentUser, kCredentialsKey, Utf8ToWideStr(Source.Property));
}

}  // namespace

const TCredentialSource kCredentialSources[3] = {
    {"SmtpPassword", "QELEXCEPT_SMTP_PASSWORD"},
    {"HttpPassword", "QELEXCEPT_HTTP_PASSWORD"},
    {"BugTrPassword", "QELEXCEPT_BUGTRACKER_PASSWORD"},
};

// Replaces an earlier registration of the same module. Entries already loaded keep their
// properties until ReloadModuleProperties is called for them.
void RegisterSettingsResource(TModule Module, std::vector<uint8_t> Resource) {
  std::lock_guard<std::mutex> lock(gResourcesLock);
  gResources[Module] = std::move(Resource);
}

void UnregisterSettingsResource(TModule Module) {
  std::lock_guard<std::mutex> lock(gResourcesLock);
  gResources.erase(Module);
}

// A registered resource goes before the built-in one, so registering under the program's module
// overrides its settings, and unregistering brings the built-in ones back. Resource is left
// untouched when the result is false.
bool FindSettingsResource(TModule Module, std::vector<uint8_t>& Resource) {
  {
    std::lock_guard<std::mutex> lock(gResourcesLock);
    const auto it = gResources.find(Module);
    if (it != gResources.end()) {
      Resource = it->second;
      return true;
    }
  }
  if (Module != 0 && Module == InitModuleHandle()) {
    Resource = ProgramSettingsResource();
    return true;
  }
  return false;
}

// Applies the same rule as FindSettingsResource without copying the bytes; the two must stay in
// step, as ReferenceModuleSettings relies on this answer before it loads.
bool HasSettingsResource(TModule Module) {
  {
    std::lock_guard<std::mutex> lock(gResourcesLock);
    if (gResources.count(Module) != 0) return true;
  }
  return Module != 0 && Module == InitModuleHandle();
}

void SetSettingsMessageHandler(TSettingsMessage Handler) {
  std::lock_guard<std::mutex> lock(gHooksLock);
  gMessage = std::move(Handler);
}

void SetPasswordDecipher(TPasswordDecipher Decipher) {
  std::lock_guard<std::mutex> lock(gHooksLock);
  gDecipher = std::move(Decipher);
}

bool ParseSettingsBytes(const uint8_t* Data, size_t Size, std::vector<TQEProperty>& Props) {
  // Bytes with another header are not an error: the result is true and nothing is added. The size
  // is tested first so that memcmp stays inside the data.
  if (Size < sizeof kHeader || std::memcmp(Data, kHeader, sizeof kHeader) != 0) return true;
  TReader r(Data + sizeof kHeader, Size - sizeof kHeader);
  for (;;) {
    uint8_t nameLength = 0, type = 0;
    if (!r.Byte(nameLength)) return false;  // the end marker is missing
    if (nameLength == 0) return true;
    TQEProperty p;
    if (!r.Bytes(nameLength, p.name) || !r.Byte(type)) return false;
    bool ok = true;
    std::string bytes;
    switch (type) {
      case 2: {
        int8_t v = 0;
        // The signed type extends the sign into vInt: the byte FF becomes -1, not 255.
        ok = r.Value(v);
        p.typ = ptInteger;
        p.vInt = v;
        break;
      }
      case 3: {
        int16_t v = 0;
        ok = r.Value(v);
        p.typ = ptInteger;
        p.vInt = v;
        break;
      }
      case 4: {
        int32_t v = 0;
        ok = r.Value(v);
        p.typ = ptInteger;
        p.vInt = v;
        break;
      }
      case 8:
      case 9:
        p.typ = ptBoolean;
        p.vBool = type == 9 ? 1 : 0;
        break;
      case 6:
      case 7: {
        uint8_t n = 0;
        ok = r.Byte(n) && r.Bytes(n, bytes);
        p.typ = ptString;
        p.vStr = type == 6 ? NewAnsiOnlyString(bytes) : NewDualString(Utf8ToWideStr(bytes));
        break;
      }
      case 12:
      case 20: {
        uint32_t n = 0;
        ok = r.Value(n) && r.Bytes(n, bytes);
        p.typ = ptString;
        p.vStr = type == 12 ? NewAnsiOnlyString(bytes) : NewDualString(Utf8ToWideStr(bytes));
        break;
      }
      case 18: {
        uint32_t n = 0;
        // The length is checked against the bytes there before anything is allocated for it.
        ok = r.Value(n) && n <= 0x7FFFFFFF / 2 && r.Bytes(static_cast<size_t>(n) * 2, bytes);
        WStr text;
        if (ok && n > 0) {
          text.resize(n);
          std::memcpy(text.data(), bytes.data(), bytes.size());
        }
        p.typ = ptString;
        p.vStr = NewDualString(text);
        break;
      }
      default:
        // Nothing tells how long a value of an unknown type is, so the next name cannot be found
        // and parsing has to stop here.
        ShowMessage(u"qelExcept", u"Internal error: Invalid settings resource ($" + UIntToHexW(type) + u").");
        return false;
    }
    if (!ok) return false;  // a value cut off by the end of the resource
    if (p.typ == ptString && p.vStr.size() == 1) p.vStr.clear();  // an empty text stores none
    // Growth goes in fixed steps, for example from 147 to 167, instead of the vector's own growth.
    // It moves the elements, so pointers into Props do not survive an append.
    if (Props.size() == Props.capacity()) Props.reserve(Props.capacity() + kPropertyCapacityStep);
    Props.push_back(std::move(p));
  }
}

std::vector<uint8_t> EncodeSettingsResource(const std::vector<TQEProperty>& Props) {
  std::vector<uint8_t> out(kHeader, kHeader + sizeof kHeader);
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (const TQEProperty& p : Props) {
    // A name of length 0 would read as the end marker and cut off everything after it, and a
    // length above 255 does not fit its single byte.
    if (p.name.empty() || p.name.size() > 255) continue;
    out.push_back(static_cast<uint8_t>(p.name.size()));
    out.insert(out.end(), p.name.begin(), p.name.end());
    switch (p.typ) {
      case ptBoolean: out.push_back(p.vBool != 0 ? 9 : 8); break;
      case ptInteger:
        // The smallest type that holds the value is chosen: 25 becomes 02 19, while 60000 is above
        // 32767 and becomes 04 60 EA 00 00.
        if (p.vInt >= -128 && p.vInt <= 127) {
          out.push_back(2);
          out.push_back(static_cast<uint8_t>(p.vInt));
        } else if (p.vInt >= -32768 && p.vInt <= 32767) {
          out.push_back(3);
          out.push_back(static_cast<uint8_t>(p.vInt));
          out.push_back(static_cast<uint8_t>(p.vInt >> 8));
        } else {
          out.push_back(4);
          put32(static_cast<uint32_t>(p.vInt));
        }
        break;
      case ptString:
      // Binary values are written as text too, so parsing the result gives them back as ptString.
      case ptBinary: {
        const WStr text = ReadDualString(p.vStr);
        std::string bytes;
        // Type 6 has a one-byte length, so the limit applies to the encoded bytes. A longer text
        // goes to type 18 even when code page 1252 could hold it.
        if (!HasNonAnsiChars(text) && platform::EncodeCodePage(1252, text, bytes) && bytes.size() <= 255) {
          out.push_back(6);
          out.push_back(static_cast<uint8_t>(bytes.size()));
          out.insert(out.end(), bytes.begin(), bytes.end());
        } else {
          out.push_back(18);
          // The length counts 16-bit units, not bytes; each unit follows with its low byte first.
          put32(static_cast<uint32_t>(text.size()));
          for (WChar c : text) {
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
          }
        }
        break;
      }
    }
  }
  out.push_back(0);
  return out;
}

std::vector<TQEProperty> ParseSettingsResource(TModule Module) {
  std::vector<TQEProperty> props;
  std::vector<uint8_t> resource;
  if (!FindSettingsResource(Module, resource)) return props;
  props.reserve(kInitialPropertyCapacity);
  // The result is not needed: when parsing stops early, the properties read before that point are
  // still returned.
  ParseSettingsBytes(resource.data(), resource.size(), props);
  return props;
}

bool AttachSharedBlock() {
  TSharedBlock& b = Block();
  std::lock_guard<std::mutex> lock(b.Lock);
  ++b.References;
  return true;
}

void DetachSharedBlock() {
  TSharedBlock& b = Block();
  std::lock_guard<std::mutex> lock(b.Lock);
  // The count stops at zero, and the block itself stays allocated when it gets there.
  if (b.References > 0) --b.References;
}

int32_t SharedBlockReferences() {
  TSharedBlock& b = Block();
  std::lock_guard<std::mutex> lock(b.Lock);
  return b.References;
}

// Builds the whole list in a local variable and only then swaps it in, so the entry's lock is not
// held during parsing, deciphering or the credential lookup.
void LoadModuleProperties(TModule Module, TQESettingsModule& Entry) {
  std::vector<TQEProperty> props = ParseSettingsResource(Module);
  TPasswordDecipher decipher;
  {
    std::lock_guard<std::mutex> lock(gHooksLock);
    decipher = gDecipher;
  }
  struct TKeyMaterial {
    const char *Password, *Account, *Server;
  };
  // Each row names the password and the two texts handed to the decipher with it. The tracker's
  // password goes with HttpServer, as the upload's does.
  static const TKeyMaterial kPasswords[] = {{"SmtpPassword", "SmtpAccount", "SmtpServer"},
                                            {"HttpPassword", "HttpAccount", "HttpServer"},
                                            {"BugTrPassword", "BugTrAccount", "HttpServer"}};
  for (const TKeyMaterial& k : kPasswords) {
    const WStr stored = TextOf(props, k.Password);
    if (stored.empty()) continue;
    // Without the delivery code's decipher the stored form is dropped, never used or shown.
    SetText(props, k.Password, decipher ? decipher(stored, TextOf(props, k.Account), TextOf(props, k.Server)) : WStr());
  }
  // Runs after deciphering so that a run-time credential, which is plain text, replaces the stored
  // password and is not put through the decipher.
  for (const TCredentialSource& c : kCredentialSources) {
    const WStr secret = Credential(c);
    if (!secret.empty()) SetText(props, c.Property, secret);
  }
  // Waits until the current readers are done, since the assignment frees the old list they may be
  // reading.
  std::unique_lock<std::shared_mutex> lock(Entry.propLock);
  Entry.props = std::move(props);
}

void FreeModuleProperties(TQESettingsModule& Entry) {
  std::unique_lock<std::shared_mutex> lock(Entry.propLock);
  Entry.props.clear();
  // clear alone keeps the capacity; this asks the vector to give the memory back as well.
  Entry.props.shrink_to_fit();
}

void ReloadModuleProperties(TModule Module, TQESettingsModule& Entry) {
  // Parsed outside the entry's lock; readers see the old list until the new one is in place.
  LoadModuleProperties(Module, Entry);
}

// The resource is checked before attaching, so a nullptr result for a module without one leaves no
// reference to undo. Every other call attaches once, whether the entry is found or created.
TQESettingsModule* ReferenceModuleSettings(TModule Module) {
  if (!HasSettingsResource(Module) || !AttachSharedBlock()) return nullptr;
  TSharedBlock& b = Block();
  std::lock_guard<std::mutex> lock(b.Lock);
  for (const auto& e : b.List)
    if (e->module == Module) {
      ++e->refCount;
      return e.get();
    }
  auto entry = std::make_unique<TQESettingsModule>();
  entry->module = Module;
  // Loaded with the block's lock held, so a second caller for the same module waits and then finds
  // this entry instead of creating another.
  LoadModuleProperties(Module, *entry);
  entry->refCount = 1;
  b.List.push_back(std::move(entry));
  return b.List.back().get();
}

// With the last reference the entry is destroyed, so the caller must not hold its propLock or use
// the pointer afterwards. A null entry is ignored and does not detach.
void ReleaseModuleSettings(TQESettingsModule* Entry) {
  if (Entry == nullptr) return;
  TSharedBlock& b = Block();
  {
    std::lock_guard<std::mutex> lock(b.Lock);
    if (Entry->refCount > 1) {
      --Entry->refCount;
    } else {
      for (auto it = b.List.begin(); it != b.List.end(); ++it)
        if (it->get() == Entry) {
          b.List.erase(it);
          break;
        }
    }
  }
  // Called after the scope above has ended because it takes the same non-recursive mutex. It
  // balances the attach made by ReferenceModuleSettings.
  DetachSharedBlock();
}

size_t ListedModuleSettings() {
  TSharedBlock& b = Block();
  std::lock_guard<std::mutex> lock(b.Lock);
  return b.List.size();
}

}  // namespace qel
