/*
 * Keeps name/content fields and file entries in vectors under a recursive mutex and turns a whole
 * list into one setting text. An edit that really alters a list ends in Changed, still under the
 * mutex, which hands that text to the settings and, for fields, marks the exception modified. The
 * mutex has to be recursive because public methods call one another: SetContent runs Insert or
 * Delete, and both reach SettingText through Changed. The two loaders at the end parse the same
 * text back, filling a list that has no parent yet and tying it afterwards.
 */
#include "report/qelfields.h"

#include <algorithm>

namespace qel {

namespace {

// The lock of a list, and of its exception's update count around it.
template <typename TList>
class TListLock {
 public:
  // Goes through the list's own Lock and Unlock rather than the bare mutex, so a fields list opens
  // and closes its exception's update count as well, on early returns too.
  explicit TListLock(TList& L) : FList(L) { FList.Lock(); }
  ~TListLock() { FList.Unlock(); }
  TListLock(const TListLock&) = delete;
  TListLock& operator=(const TListLock&) = delete;

 private:
  TList& FList;
};

}  // namespace

// ---- fields ----

TIQEFields::TIQEFields(IQEFieldsExceptionParent* ExcParent, IQESettingsTextWriter* MesParent)
    : FExcParent(ExcParent), FMesParent(MesParent) {
  FItems.reserve(16);
}

void TIQEFields::Lock() {
  // The update count is opened before the mutex is taken and closed after it is released, so the
  // outermost EndUpdate runs without this thread holding the list's mutex.
  if (FExcParent != nullptr) FExcParent->BeginUpdate();
  FSection.lock();
}

void TIQEFields::Unlock() {
  FSection.unlock();
  if (FExcParent != nullptr) FExcParent->EndUpdate();
}

int32_t TIQEFields::GetItemCount() {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  return static_cast<int32_t>(FItems.size());
}

WStr TIQEFields::GetItem(int32_t Index) {
  TListLock<TIQEFields> lock(*this);
  // An index out of range gives an empty string instead of failing.
  return Index >= 0 && Index < static_cast<int32_t>(FItems.size()) ? FItems[static_cast<size_t>(Index)].name : WStr();
}

void TIQEFields::SetItem(int32_t Index, const WStr& Name) {
  TListLock<TIQEFields> lock(*this);
  // An unchanged name returns before Changed, so it causes neither a write-back nor a modified
  // mark.
  if (Index < 0 || Index >= static_cast<int32_t>(FItems.size()) || FItems[static_cast<size_t>(Index)].name == Name) return;
  FItems[static_cast<size_t>(Index)].name = Name;
  Changed();
}

// Takes no lock itself, so callers must hold FSection. The search is linear and gives the first
// match, or -1.
int32_t TIQEFields::Find(const WStr& Name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (TextEqualsW(FItems[i].name, Name)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TIQEFields::FindItem(const WStr& Name) {
  TListLock<TIQEFields> lock(*this);
  return Find(Name);
}

WStr TIQEFields::GetContent(const WStr& Name) {
  TListLock<TIQEFields> lock(*this);
  const int32_t i = Find(Name);
  return i < 0 ? WStr() : FItems[static_cast<size_t>(i)].content;
}

// Sets, replaces or removes in one call: blank content deletes the field, a known name is updated
// in place, and a new name goes to Insert. Until AcceptData(true) is called the call has no
// effect, because FAcceptData starts as false.
void TIQEFields::SetContent(const WStr& Name, const WStr& Content) {
  TListLock<TIQEFields> lock(*this);
  if (!FAcceptData) return;
  const WStr content = TrimmedStrW(Content);
  const int32_t i = Find(Name);
  if (content.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  if (i < 0) {
    // An add index below 1 means append. With items a, b, c and add index 2, a new x lands between
    // b and c, and Insert moves the add index to 3, so the next new field follows x.
    Insert(FAddIndex >= 1 ? FAddIndex : static_cast<int32_t>(FItems.size()), Name, content);
    return;
  }
  TItem& item = FItems[static_cast<size_t>(i)];
  // The name is compared exactly here although Find matched it by TextEqualsW, so a different
  // spelling of the same name is taken over and counts as a change.
  if (item.name == Name && item.content == content) return;
  item.name = Name;
  item.content = content;
  Changed();
}

void TIQEFields::Add(const WStr& Name, const WStr& Content) { SetContent(Name, Content); }

// Inserts a field or moves an existing one of that name, so the name is not doubled. Blank content
// is ignored here; only SetContent treats it as a deletion.
void TIQEFields::Insert(int32_t Index, const WStr& Name, const WStr& Content) {
  TListLock<TIQEFields> lock(*this);
  const WStr content = TrimmedStrW(Content);
  if (content.empty() || !FAcceptData) return;
  Index = std::clamp<int32_t>(Index, 0, static_cast<int32_t>(FItems.size()));
  const int32_t old = Find(Name);
  if (old >= 0) {
    if (old == Index && FItems[static_cast<size_t>(old)].content == content) return;
    FItems.erase(FItems.begin() + old);
    if (FAddIndex > 0 && old < FAddIndex) --FAddIndex;
    // Erasing an earlier item shifts the target left by one. Moving a to index 3 in a, b, c first
    // leaves b, c, so the index becomes 2 and the result is b, c, a.
    if (old < Index) --Index;
  }
  if (FItems.size() == FItems.capacity()) FItems.reserve(FItems.capacity() + FItems.capacity() / 2 + 1);
  FItems.insert(FItems.begin() + Index, TItem{Name, content});
  // The add index follows the item it stood before. An insert exactly at it also counts, which
  // keeps a run of added fields in the order they came.
  if (FAddIndex > 0 && FAddIndex >= Index) ++FAddIndex;
  Changed();
}

void TIQEFields::Delete(int32_t Index) {
  TListLock<TIQEFields> lock(*this);
  if (Index < 0 || Index >= static_cast<int32_t>(FItems.size())) return;
  FItems.erase(FItems.begin() + Index);
  if (FAddIndex > 0 && Index < FAddIndex) --FAddIndex;
  Changed();
}

void TIQEFields::Delete(const WStr& Name) {
  TListLock<TIQEFields> lock(*this);
  // A name that is not found arrives as -1, which the range check of the index overload turns into
  // no change.
  Delete(Find(Name));
}

std::shared_ptr<IQEFields> TIQEFields::Clone() {
  TListLock<TIQEFields> lock(*this);
  auto copy = std::make_shared<TIQEFields>(nullptr, nullptr);
  // Must come before the Add calls, which would otherwise be ignored. The copy's add index stays
  // 0, so the fields are appended in their present order, and without parents nothing is written
  // back.
  copy->AcceptData(true);
  for (const TItem& item : FItems) copy->Add(item.name, item.content);
  return copy;
}

void TIQEFields::ClearExcParent() { FExcParent = nullptr; }

void TIQEFields::ClearMesParent() {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  FMesParent = nullptr;
}

void TIQEFields::SetMesParent(IQESettingsTextWriter* Parent) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  FMesParent = Parent;
}

void TIQEFields::SetAddIndex(int32_t Index) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  FAddIndex = Index;
}

int32_t TIQEFields::AddIndex() {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  return FAddIndex;
}

void TIQEFields::AcceptData(bool Accept) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  FAcceptData = Accept;
}

WStr TIQEFields::SettingText() {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  WStr text;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) text += u'|';
    text += FItems[i].name + u"=" + FItems[i].content;
  }
  return text;
}

// Called with FSection held, so both parents are called under the list's mutex. The complete text
// is written on each change, for example "a=1|b=2" after b is added.
void TIQEFields::Changed() {
  if (FMesParent != nullptr) FMesParent->WriteSettingText("AddFields", SettingText());
  if (FExcParent != nullptr) FExcParent->SetModified();
}

// ---- attachments ----

TIQEAttachments::TIQEAttachments(IQESettingsTextWriter* Parent) : FParent(Parent) { FItems.reserve(16); }

void TIQEAttachments::Lock() { FSection.lock(); }
void TIQEAttachments::Unlock() { FSection.unlock(); }

int32_t TIQEAttachments::GetItemCount() {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  return static_cast<int32_t>(FItems.size());
}

bool TIQEAttachments::GetItem(int32_t Index, WStr& OriginalFile, WStr& SendAsFileName, WStr& ZipFile,
                              WStr& FieldName) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  // On false the four output strings keep what the caller had in them.
  if (Index < 0 || Index >= static_cast<int32_t>(FItems.size())) return false;
  const TItem& item = FItems[static_cast<size_t>(Index)];
  OriginalFile = item.originalFile;
  SendAsFileName = item.sendAsFileName;
  ZipFile = item.zipFile;
  FieldName = item.fieldName;
  return true;
}

// Fills in blank names from the ones before them: the send name from the path, then the field name
// from the send name. Files are not checked for duplicates, so the same path can be listed twice.
void TIQEAttachments::Add(const WStr& OriginalFile, const WStr& SendAsFileName, const WStr& ZipFile,
                          const WStr& FieldName) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  if (OriginalFile.empty()) return;
  TItem item{OriginalFile, SendAsFileName, ZipFile, FieldName};
  if (item.sendAsFileName.empty()) item.sendAsFileName = FileNameOfPath(OriginalFile);
  if (item.fieldName.empty()) {
    const size_t dot = item.sendAsFileName.rfind(u'.');
    // Cuts at the last dot, so "a.b.txt" gives the field name "a.b"; a name without a dot is taken
    // whole.
    item.fieldName = dot == WStr::npos ? item.sendAsFileName : item.sendAsFileName.substr(0, dot);
  }
  if (FItems.size() == FItems.capacity()) FItems.reserve(FItems.capacity() + FItems.capacity() / 2 + 1);
  FItems.push_back(std::move(item));
  Changed();
}

// Removes the first match only and returns at once, because erase invalidates the iterator. False
// means no entry had that path and nothing was written.
bool TIQEAttachments::Delete(const WStr& OriginalFile) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (TextEqualsW(it->originalFile, OriginalFile)) {
      FItems.erase(it);
      Changed();
      return true;
    }
  return false;
}

void TIQEAttachments::Clear() {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  // Clearing an empty list is no change, so the setting is not rewritten.
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

std::shared_ptr<IQEAttachments> TIQEAttachments::Clone() {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  auto copy = std::make_shared<TIQEAttachments>(nullptr);
  for (const TItem& item : FItems) copy->Add(item.originalFile, item.sendAsFileName, item.zipFile, item.fieldName);
  return copy;
}

void TIQEAttachments::ClearParent() { SetParent(nullptr); }

// Writes nothing by itself; the new parent gets the text at the next change.
void TIQEAttachments::SetParent(IQESettingsTextWriter* Parent) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  FParent = Parent;
}

WStr TIQEAttachments::SettingText() {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  WStr text;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) text += u'|';
    const TItem& item = FItems[i];
    text += item.originalFile + u">" + item.sendAsFileName + u">" + item.zipFile + u">" + item.fieldName;
  }
  return text;
}

void TIQEAttachments::Changed() {
  if (FParent != nullptr) FParent->WriteSettingText("AddAttachs", SettingText());
}

std::shared_ptr<IQEAttachments> NewAttachments() { return std::make_shared<TIQEAttachments>(nullptr); }

std::shared_ptr<TIQEFields> FieldsFromSettingText(const WStr& Text, IQESettingsTextWriter* Parent) {
  auto list = std::make_shared<TIQEFields>(nullptr, nullptr);
  list->AcceptData(true);
  const int32_t count = Text.empty() ? 0 : CountSubStrsW(Text, u'|');
  for (int32_t i = 1; i <= count; ++i) {
    const WStr element = NthSubStrW(Text, i, u'|');
    list->SetContent(NthSubStrW(element, 1, u'='), NthSubStrW(element, 2, u'='));
  }
  // Tied last on purpose: with the parent set during the loop, each element would write a
  // half-filled list over the setting. The list is returned still accepting data.
  list->SetMesParent(Parent);
  return list;
}

std::shared_ptr<TIQEAttachments> AttachmentsFromSettingText(const WStr& Text, IQESettingsTextWriter* Parent) {
  auto list = std::make_shared<TIQEAttachments>(nullptr);
  const int32_t count = Text.empty() ? 0 : CountSubStrsW(Text, u'|');
  for (int32_t i = 1; i <= count; ++i) {
    const WStr element = NthSubStrW(Text, i, u'|');
    // An element whose first part is empty is dropped by Add, and blank send or field names are
    // filled in there, so the list can hold more than the text did.
    list->Add(NthSubStrW(element, 1, u'>'), NthSubStrW(element, 2, u'>'), NthSubStrW(element, 3, u'>'),
              NthSubStrW(element, 4, u'>'));
  }
  list->SetParent(Parent);
  return list;
}

}  // namespace qel
