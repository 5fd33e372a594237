/*
 * Runs the owner tree of components, the change-tracked string list and the growable bit set. A
 * component is linked to others in two ways: the owner's list, which decides who frees it, and
 * symmetric free-notification links, which only carry news of a death. Destruction tells the
 * linked components first, then frees the children, then leaves the owner, so receivers are called
 * while the dying object's base part still exists. In the string list, edits end in one change
 * hook that either fires OnChange or records the change until the outermost update block closes.
 */
#include "engine/components/zdbdata_classes.h"

#include <algorithm>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"

namespace zdb {

// FMessageUtf8 is built from the stored FMessage, because the parameter has been moved from by
// then. This relies on FMessage being declared first in the class.
EComponentLibraryError::EComponentLibraryError(String Message)
    : FMessage(std::move(Message)), FMessageUtf8(ToUtf8(FMessage)) {}

String ExceptionMessage(const std::exception& E) {
  if (const auto* engine = dynamic_cast<const EZDBException*>(&E)) return engine->GetMessage();
  if (const auto* library = dynamic_cast<const EComponentLibraryError*>(&E)) return library->GetMessage();
  if (const auto* runtime = dynamic_cast<const EZDBRuntimeError*>(&E)) return runtime->GetMessage();
  if (const auto* abort = dynamic_cast<const EZDBAbortException*>(&E)) return abort->GetMessage();
  return FromUtf8(E.what());
}

// ---- TComponent ---------------------------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner != nullptr) {
    FOwner->FComponents.push_back(this);
    // Only the TComponent part of the new component exists yet: receivers may compare it, not
    // cast it to what it will become.
    FOwner->Notification(this, opInsert);
  }
}

// Each turn takes the last listener and cuts the link on both sides before calling it. The list is
// read afresh every time, so a listener that frees another listener during its notification leaves
// no stale pointer here.
void TComponent::BeginDestroy() {
  if (FNotifiedFree) return;
  FNotifiedFree = true;
  FComponentState |= csDestroying;
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    auto& back = other->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, opRemove);
  }
}

TComponent::~TComponent() {
  BeginDestroy();
  // The loop ends because each child's destructor calls RemoveComponent on this object, which
  // shortens FComponents.
  while (!FComponents.empty()) {
    TComponent* child = FComponents.back();
    // The child leaves the list in its own destructor.
    delete child;  // the owner is the one place that frees what it owns
  }
  if (FOwner != nullptr) {
    // RemoveComponent sets FOwner to null, so the pointer is kept for the notification after it.
    // An owner that is itself being destroyed is not told about each child it frees.
    TComponent* owner = FOwner;
    owner->RemoveComponent(this);
    if (!owner->IsDestroying()) owner->Notification(this, opRemove);
  }
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (it != FComponents.end()) FComponents.erase(it);
  AComponent->FOwner = nullptr;
}

void TComponent::SetName(StringView NewName) { FName = String(NewName); }

void TComponent::SetDesigning(bool Value) {
  if (Value)
    FComponentState |= csDesigning;
  else
    FComponentState &= ~csDesigning;
  // Only components present now are reached; one added later starts without the flag.
  for (TComponent* child : FComponents) child->SetDesigning(Value);
}

void TComponent::BeginLoading() {
  FComponentState |= csLoading;
  for (TComponent* child : FComponents) child->BeginLoading();
}

void TComponent::EndLoading() {
  // A copy: a Loaded handler may create or free components.
  std::vector<TComponent*> children = FComponents;
  for (TComponent* child : children) {
    // A pointer in the copy may belong to a component already freed, so it is only compared with
    // the live list before it is used.
    if (std::find(FComponents.begin(), FComponents.end(), child) != FComponents.end()) child->EndLoading();
  }
  Loaded();
}

void TComponent::Loaded() { FComponentState &= ~csLoading; }

// The link is stored on both sides, so whichever component goes first can notify the other and
// clear its entry. Repeated calls add nothing, and one RemoveFreeNotification undoes them all.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  auto& back = AComponent->FFreeNotifies;
  if (std::find(back.begin(), back.end(), this) == back.end()) back.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
  auto& back = AComponent->FFreeNotifies;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // This edits AComponent's own list too, so AComponent must still exist when opRemove is
  // delivered.
  if (Operation == opRemove) RemoveFreeNotification(AComponent);
  // A copy: a receiver may free components of this one.
  std::vector<TComponent*> children = FComponents;
  for (TComponent* child : children) {
    if (child == AComponent) continue;
    if (std::find(FComponents.begin(), FComponents.end(), child) != FComponents.end())
      child->Notification(AComponent, Operation);
  }
}

// ---- TStrings -----------------------------------------------------------------------------------

namespace {

bool LessIgnoreCase(const String& A, const String& B) { return TextCompareIgnoreCase(A, B) < 0; }

}  // namespace

// The duplicate rule applies only to a sorted list. With dupAccept an equal string goes after its
// equals: adding "b" to "a", "B" finds "B" at 1, moves on to the end and returns 2.
int32_t TStrings::Add(StringView S) {
  String text(S);
  if (!FSorted) {
    FItems.push_back(std::move(text));
    Changed();
    return GetCount() - 1;
  }
  auto it = std::lower_bound(FItems.begin(), FItems.end(), text, LessIgnoreCase);
  if (it != FItems.end() && TextCompareIgnoreCase(*it, text) == 0) {
    if (FDuplicates == dupIgnore) return -1;
    if (FDuplicates == dupError) throw EComponentLibraryError(u"String list does not allow duplicates");
    it = std::upper_bound(FItems.begin(), FItems.end(), text, LessIgnoreCase);
  }
  // The position is taken before the insertion, which may invalidate the iterator.
  auto index = it - FItems.begin();
  FItems.insert(it, std::move(text));
  Changed();
  return static_cast<int32_t>(index);
}

void TStrings::Delete(int32_t Index) {
  if (Index < 0 || Index >= GetCount()) throw EComponentLibraryError(u"List index out of bounds");
  FItems.erase(FItems.begin() + Index);
  Changed();
}

void TStrings::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

void TStrings::Put(int32_t Index, StringView S) {
  if (FSorted) throw EComponentLibraryError(u"Operation not allowed on sorted list");
  if (Index < 0 || Index >= GetCount()) throw EComponentLibraryError(u"List index out of bounds");
  FItems[static_cast<size_t>(Index)] = String(S);
  Changed();
}

void TStrings::Insert(int32_t Index, StringView S) {
  if (FSorted) throw EComponentLibraryError(u"Operation not allowed on sorted list");
  if (Index < 0 || Index > GetCount()) throw EComponentLibraryError(u"List index out of bounds");
  FItems.insert(FItems.begin() + Index, String(S));
  Changed();
}

void TStrings::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0 && FChangedInUpdate) {
    // Cleared before the handler runs, so an empty update block inside the handler does not fire
    // OnChange again.
    FChangedInUpdate = false;
    if (OnChange) OnChange();
  }
}

void TStrings::Changed() {
  if (FUpdateCount > 0) {
    FChangedInUpdate = true;
    return;
  }
  if (OnChange) OnChange();
}

void TStrings::Assign(const TStrings& Source) {
  // Assigning a list to itself would otherwise clear the strings before they are copied.
  if (&Source == this) return;
  BeginUpdate();
  FItems.clear();
  // Set by hand because FItems is cleared directly; an empty source therefore still reports a
  // change.
  FChangedInUpdate = true;
  for (const String& s : Source.FItems) Add(s);
  EndUpdate();
}

int32_t TStrings::IndexOf(StringView S) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (TextCompareIgnoreCase(FItems[i], S) == 0) return static_cast<int32_t>(i);
  return -1;
}

String TStrings::GetText() const {
  String out;
  for (const String& s : FItems) {
    out += s;
    out += u"\r\n";
  }
  return out;
}

// Empty lines are kept, but a final line break adds no empty string: "a", CR LF, CR LF, "b" gives
// "a", "", "b", while "a", CR LF gives only "a". Value must not view a string of this list, since
// those are cleared before it is read.
void TStrings::SetText(StringView Value) {
  BeginUpdate();
  FItems.clear();
  FChangedInUpdate = true;
  size_t start = 0;
  size_t i = 0;
  while (i < Value.size()) {
    Char c = Value[i];
    if (c == u'\r' || c == u'\n') {
      Add(Value.substr(start, i - start));
      if (c == u'\r' && i + 1 < Value.size() && Value[i + 1] == u'\n') ++i;
      start = i + 1;
    }
    ++i;
  }
  if (start < Value.size()) Add(Value.substr(start));
  EndUpdate();
}

// Duplicates already present stay, in their earlier order among equals. Turning sorting off keeps
// the current order and reports no change.
void TStrings::SetSorted(bool Value) {
  if (Value == FSorted) return;
  FSorted = Value;
  if (FSorted) {
    std::stable_sort(FItems.begin(), FItems.end(), LessIgnoreCase);
    Changed();
  }
}

// ---- TBits --------------------------------------------------------------------------------------

bool TBits::Get(int32_t Index) const {
  return Index >= 0 && static_cast<size_t>(Index) < FBits.size() && FBits[static_cast<size_t>(Index)];
}

void TBits::Set(int32_t Index, bool Value) {
  if (Index < 0) throw EComponentLibraryError(u"Bits index out of range");
  if (static_cast<size_t>(Index) >= FBits.size()) {
    // A bit past the end already reads as clear, so clearing it does not grow the set.
    if (!Value) return;
    FBits.resize(static_cast<size_t>(Index) + 1, false);
  }
  FBits[static_cast<size_t>(Index)] = Value;
}

// With bits 0 and 1 set and size 2 the result is 2, an index that Set accepts by growing.
int32_t TBits::OpenBit() const {
  for (size_t i = 0; i < FBits.size(); ++i)
    if (!FBits[i]) return static_cast<int32_t>(i);
  return GetSize();
}

}  // namespace zdb
