#pragma once
// The small component library that the data-access components sit on: the errors of the library, the
// component base with an owner and notifications, string lists and a bit set.
//
// Components form trees: a component created with an owner is owned by it and freed by it (children
// last first), unless it is freed earlier, in which case it leaves its owner's list. A component
// created without an owner belongs to its creator (a std::unique_ptr). A component may ask another one
// (not its owner) to tell it when that one is freed (FreeNotification); the notification is
// Notification(that component, opRemove), delivered before it is gone.
//
// Component state flags: csLoading while the component is read from a stream (properties that would
// act only record their value; Loaded applies them), csDesigning in a designer, csDestroying from the
// start of the destructor.
//
// Not thread-safe: a component tree is used by one thread at a time.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/zdbbase.h"

namespace zdb {

// ---- Errors of the library ----------------------------------------------------------------------

// The base of the library's own exceptions: a message in engine text.
class EComponentLibraryError : public std::exception {
 public:
  explicit EComponentLibraryError(String Message);
  const String& GetMessage() const { return FMessage; }
  const char* what() const noexcept override { return FMessageUtf8.c_str(); }

 private:
  String FMessage;
  std::string FMessageUtf8;
};

// A failure of a data-access component that the component reports itself (no engine code).
class EDatabaseError : public EComponentLibraryError {
 public:
  using EComponentLibraryError::EComponentLibraryError;
};

// Text that does not convert to the value asked for.
class EConvertError : public EComponentLibraryError {
 public:
  using EComponentLibraryError::EComponentLibraryError;
};

// The silent abort: the operation stops and no message is shown.
class EAbort : public EComponentLibraryError {
 public:
  EAbort() : EComponentLibraryError(u"Operation aborted") {}
};

// An operation that a subclass must provide was called on a class that does not.
class EAbstractError : public EComponentLibraryError {
 public:
  EAbstractError() : EComponentLibraryError(u"Abstract Error") {}
};

// The whole message of any exception in engine text: the engine exception's message with its prefix,
// the library's own message, or the UTF-8 what() of any other exception.
String ExceptionMessage(const std::exception& E);

// ---- Components ---------------------------------------------------------------------------------

enum TOperation { opInsert, opRemove };

inline constexpr uint32_t csLoading = 1;
inline constexpr uint32_t csDesigning = 2;
inline constexpr uint32_t csDestroying = 4;

class TComponent;
using TNotifyEvent = std::function<void(TComponent* Sender)>;

class TComponent {
 public:
  // Joins AOwner's list (the owner then frees it) and tells the owner's tree (opInsert).
  explicit TComponent(TComponent* AOwner);
  // Marks itself destroying, tells every component that asked (opRemove), frees its own components
  // last first, and leaves its owner's list.
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* GetOwner() const { return FOwner; }
  const String& GetName() const { return FName; }
  virtual void SetName(StringView NewName);
  int32_t GetComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  TComponent* GetComponent(int32_t Index) const { return FComponents[static_cast<size_t>(Index)]; }

  uint32_t GetComponentState() const { return FComponentState; }
  bool IsLoading() const { return (FComponentState & csLoading) != 0; }
  bool IsDesigning() const { return (FComponentState & csDesigning) != 0; }
  bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }
  void SetDesigning(bool Value);

  // Reading from a stream: BeginLoading sets csLoading on the component and its own components;
  // EndLoading clears it and calls Loaded on each (children first, then this one).
  void BeginLoading();
  void EndLoading();

  // AComponent will receive Notification(this, opRemove) when this component is freed; both sides
  // forget each other when either goes.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Marks the component destroying and tells those that asked (opRemove). The base destructor does it
  // when nobody did before; a subclass whose listeners must still see it whole calls it first in its
  // own destructor. Later calls do nothing.
  void BeginDestroy();

  // Creates a component owned by Owner and returns it; Owner frees it.
  template <class T, class... Args>
  static T& CreateOwned(TComponent& Owner, Args&&... args) {
    auto made = std::make_unique<T>(&Owner, std::forward<Args>(args)...);
    return *made.release();  // the owner's list holds it from its constructor on
  }

 protected:
  // Delivered to the owner's tree when a component joins or leaves an owner, and to the components
  // that asked for free notification. The base passes it on to every own component.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // After reading from a stream; the base clears csLoading.
  virtual void Loaded();

 private:
  void RemoveComponent(TComponent* AComponent);

  TComponent* FOwner;
  String FName;
  uint32_t FComponentState = 0;
  bool FNotifiedFree = false;
  std::vector<TComponent*> FComponents;       // owned; freed by the destructor
  std::vector<TComponent*> FFreeNotifies;     // borrowed, both ways
};

// ---- String lists -------------------------------------------------------------------------------

enum TDuplicates { dupIgnore, dupAccept, dupError };

// A list of strings. A sorted list keeps its strings in case-insensitive order and places each new
// one there; its duplicates (equal ignoring case) follow Duplicates. BeginUpdate/EndUpdate nest; OnChange
// runs after each change made outside them, and once at the outermost EndUpdate when something changed
// inside. Copying a list copies its strings, never its OnChange.
class TStrings {
 public:
  TStrings() = default;
  virtual ~TStrings() = default;
  TStrings(const TStrings& Other) : TStrings() { Assign(Other); }
  TStrings& operator=(const TStrings& Other) {
    Assign(Other);
    return *this;
  }

  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  const String& operator[](int32_t Index) const { return FItems.at(static_cast<size_t>(Index)); }
  const std::vector<String>& GetItems() const { return FItems; }

  // The index of the new string; -1 when a sorted list ignored a duplicate. A sorted list with
  // dupError refuses a duplicate with "String list does not allow duplicates".
  int32_t Add(StringView S);
  void Delete(int32_t Index);
  void Clear();
  // Replaces the string at Index ("List index out of bounds" outside the list). A sorted list refuses
  // with "Operation not allowed on sorted list".
  void Put(int32_t Index, StringView S);
  // Inserts before Index (0..Count); a sorted list refuses as Put does.
  void Insert(int32_t Index, StringView S);
  // Takes over Source's strings (the sorting and duplicate rules of this list apply).
  void Assign(const TStrings& Source);
  // The first string equal to S ignoring case, -1 when none.
  int32_t IndexOf(StringView S) const;

  // The strings, each followed by CR LF; setting splits at CR LF, LF or CR.
  String GetText() const;
  void SetText(StringView Value);

  bool GetSorted() const { return FSorted; }
  void SetSorted(bool Value);
  TDuplicates GetDuplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int32_t GetUpdateCount() const { return FUpdateCount; }

  std::function<void()> OnChange;

 private:
  void Changed();

  std::vector<String> FItems;
  bool FChangedInUpdate = false;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  int32_t FUpdateCount = 0;
};

using TStringList = TStrings;

// A growable set of bits, all clear at first.
class TBits {
 public:
  bool Get(int32_t Index) const;
  void Set(int32_t Index, bool Value);
  // The lowest clear bit (the size when all are set).
  int32_t OpenBit() const;
  int32_t GetSize() const { return static_cast<int32_t>(FBits.size()); }

 private:
  std::vector<bool> FBits;
};

}  // namespace zdb
