// The component library: ownership and notifications of component trees, string lists, bits and
// parameter collections.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/zdbdata_classes.h"
#include "engine/components/zdbdata_params.h"

namespace zdb {
namespace {

std::string Utf8(const String& Text) { return ToUtf8(Text); }

// A component that writes what it is told into a shared journal.
class Probe : public TComponent {
 public:
  // The journal is kept by reference, so it has to outlive the component. The tests declare it
  // before any probe for that reason.
  Probe(TComponent* AOwner, std::string Tag, std::vector<std::string>& Journal)
      : TComponent(AOwner), tag_(std::move(Tag)), journal_(Journal) {}
  // BeginDestroy comes first so that those registered through FreeNotification hear of the removal
  // before the "freed" entry. Owned children and the owner's tree follow after this body, which is
  // why "form freed" stands before "b freed", and "a freed" before "b saw removal".
  ~Probe() override {
    BeginDestroy();
    journal_.push_back(tag_ + " freed");
  }

  // Compares the address and does not call into AComponent, which may be half built or half
  // destroyed at this moment. The base call keeps the component's own bookkeeping going.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (AComponent == watched)
      journal_.push_back(tag_ + (Operation == opRemove ? " saw removal" : " saw insertion"));
    TComponent::Notification(AComponent, Operation);
  }
  // The loading flag is read before the base Loaded runs, so the entry shows the state in which
  // the call arrived.
  void Loaded() override {
    journal_.push_back(tag_ + " loaded" + (IsLoading() ? " while loading" : ""));
    TComponent::Loaded();
  }

  TComponent* watched = nullptr;

 private:
  std::string tag_;
  std::vector<std::string>& journal_;
};

TEST(ComponentTree, OwnerFreesChildrenLastFirst) {
  std::vector<std::string> journal;
  {
    // The inner scope frees the form before the journal is compared.
    auto form = std::make_unique<Probe>(nullptr, "form", journal);
    TComponent::CreateOwned<Probe>(*form, "a", journal);
    TComponent::CreateOwned<Probe>(*form, "b", journal);
    EXPECT_EQ(form->GetComponentCount(), 2);
  }
  EXPECT_EQ(journal, (std::vector<std::string>{"form freed", "b freed", "a freed"}));
}

TEST(ComponentTree, FreeingAChildEarlyLeavesTheOwner) {
  std::vector<std::string> journal;
  auto form = std::make_unique<Probe>(nullptr, "form", journal);
  Probe& a = TComponent::CreateOwned<Probe>(*form, "a", journal);
  Probe& b = TComponent::CreateOwned<Probe>(*form, "b", journal);
  b.watched = &a;
  delete &a;  // as a component does that frees an owned temporary helper
  EXPECT_EQ(form->GetComponentCount(), 1);
  // The remaining child moves up, so an index into the components is not stable across a removal.
  EXPECT_EQ(form->GetComponent(0), &b);
  // The owner's tree hears that a left.
  EXPECT_EQ(journal, (std::vector<std::string>{"a freed", "b saw removal"}));
  form.reset();
}

TEST(ComponentTree, FreeNotificationAcrossOwners) {
  std::vector<std::string> journal;
  auto session = std::make_unique<Probe>(nullptr, "session", journal);
  auto database = std::make_unique<Probe>(nullptr, "database", journal);
  database->watched = session.get();
  // The two have no common owner, so without this registration the database would not be told that
  // the session goes away.
  session->FreeNotification(database.get());
  session.reset();
  EXPECT_EQ(journal, (std::vector<std::string>{"database saw removal", "session freed"}));
  // Freeing the one that listened first leaves no dangling link behind.
  auto other = std::make_unique<Probe>(nullptr, "other", journal);
  other->FreeNotification(database.get());
  database.reset();
  other.reset();
}

TEST(ComponentTree, InsertionIsAnnouncedToTheOwnersTree) {
  std::vector<std::string> journal;
  auto form = std::make_unique<Probe>(nullptr, "form", journal);
  Probe& first = TComponent::CreateOwned<Probe>(*form, "first", journal);
  // The newcomer is announced by address before its own constructor finished.
  struct Catcher : Probe {
    using Probe::Probe;
    void Notification(TComponent* AComponent, TOperation Operation) override {
      if (Operation == opInsert) seen.push_back(AComponent);
      Probe::Notification(AComponent, Operation);
    }
    std::vector<TComponent*> seen;
  };
  Catcher& catcher = TComponent::CreateOwned<Catcher>(*form, "catcher", journal);
  Probe& later = TComponent::CreateOwned<Probe>(*form, "later", journal);
  // One notice, for later. The component first was there before the catcher, and the catcher's own
  // insertion is not seen, since virtual calls made while a base constructor runs do not reach
  // Catcher.
  ASSERT_EQ(catcher.seen.size(), 1u);
  EXPECT_EQ(catcher.seen[0], &later);
  (void)first;
}

TEST(ComponentTree, LoadingStateAndLoadedOrder) {
  std::vector<std::string> journal;
  auto form = std::make_unique<Probe>(nullptr, "form", journal);
  TComponent::CreateOwned<Probe>(*form, "child", journal);
  form->BeginLoading();
  EXPECT_TRUE(form->IsLoading());
  EXPECT_TRUE(form->GetComponent(0)->IsLoading());
  form->EndLoading();
  EXPECT_FALSE(form->IsLoading());
  EXPECT_FALSE(form->GetComponent(0)->IsLoading());
  // Children are told before their owner, and the flag is cleared after the last of these calls,
  // not between them.
  EXPECT_EQ(journal, (std::vector<std::string>{"child loaded while loading", "form loaded while loading"}));
  form->SetDesigning(true);
  EXPECT_TRUE(form->GetComponent(0)->IsDesigning());
}

TEST(StringList, SortedDuplicatesAndText) {
  TStrings list;
  list.SetSorted(true);
  EXPECT_EQ(list.Add(u"pear"), 0);
  EXPECT_EQ(list.Add(u"Apple"), 0);
  EXPECT_EQ(list.Add(u"banana"), 1);
  EXPECT_EQ(list.Add(u"APPLE"), -1);  // ignored by default
  // The refused duplicate changes nothing, so the spelling added first is kept. Sorting ignores
  // case, and the text ends each line with a break, the last one too.
  EXPECT_EQ(Utf8(list.GetText()), "Apple\r\nbanana\r\npear\r\n");
  list.SetDuplicates(dupAccept);
  // An accepted duplicate goes behind its equal: Apple at 0, APPLE at 1. This pushes banana to 2,
  // where IndexOf finds it below.
  EXPECT_EQ(list.Add(u"APPLE"), 1);
  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add(u"apple"), EComponentLibraryError);
  EXPECT_EQ(list.IndexOf(u"BANANA"), 2);
  EXPECT_EQ(list.IndexOf(u"kiwi"), -1);

  TStrings plain;
  // Three kinds of line break in one text, "\r\n" counting as one break and not two, and a last
  // line without any.
  plain.SetText(u"one\r\ntwo\nthree\rfour");
  EXPECT_EQ(plain.GetCount(), 4);
  EXPECT_EQ(Utf8(plain[3]), "four");
  plain.SetText(u"");
  EXPECT_EQ(plain.GetCount(), 0);
  // One break makes one empty line, whereas the empty text above makes no line at all.
  plain.SetText(u"\r\n");
  EXPECT_EQ(plain.GetCount(), 1);
  EXPECT_EQ(Utf8(plain[0]), "");

  TStrings copy;
  copy.Assign(list);
  EXPECT_EQ(copy.GetItems(), list.GetItems());
  EXPECT_THROW(copy.Delete(10), EComponentLibraryError);
}

// Whoever follows a list (a query's SQL) hears of every change once, and of a batch once at its end.
TEST(StringList, ChangeNotification) {
  TStrings list;
  int changes = 0;
  list.OnChange = [&] { ++changes; };
  list.Add(u"SELECT *");
  list.Add(u"FROM t");
  list.Add(u"WHERE x=1");
  EXPECT_EQ(changes, 3);
  list.Put(2, u"WHERE x=2");
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(Utf8(list[2]), "WHERE x=2");
  list.Insert(0, u"-- head");
  EXPECT_EQ(Utf8(list[0]), "-- head");
  list.Delete(0);
  // Three Adds, one Put, one Insert and one Delete make six notices.
  EXPECT_EQ(changes, 6);

  list.BeginUpdate();
  list.BeginUpdate();
  list.Add(u"a");
  list.Put(0, u"b");
  list.EndUpdate();
  EXPECT_EQ(changes, 6);  // still inside the outer update
  list.EndUpdate();
  EXPECT_EQ(changes, 7);
  list.BeginUpdate();
  list.EndUpdate();
  EXPECT_EQ(changes, 7);  // nothing changed

  list.SetText(u"x\ny");
  EXPECT_EQ(changes, 8);
  TStrings other;
  other.Add(u"z");
  list.Assign(other);
  EXPECT_EQ(changes, 9);
  list.Clear();
  EXPECT_EQ(changes, 10);
  list.Clear();
  EXPECT_EQ(changes, 10);  // an empty list stays as it was

  // Copies take the strings only.
  TStrings copy(other);
  EXPECT_FALSE(static_cast<bool>(copy.OnChange));
  struct Case {
    const char* what;
    std::function<void(TStrings&)> call;
  };
  // copy holds one string, so 0 is its single valid Put index and 2 lies beyond its end for
  // Insert.
  const std::vector<Case> refused = {
      {"Put past the end", [](TStrings& l) { l.Put(1, u"q"); }},
      {"Put before the start", [](TStrings& l) { l.Put(-1, u"q"); }},
      {"Insert past the end", [](TStrings& l) { l.Insert(2, u"q"); }},
  };
  for (const Case& c : refused) EXPECT_THROW(c.call(copy), EComponentLibraryError) << c.what;
  copy.SetSorted(true);
  // A sorted list chooses positions itself, so writing at a given index could break the order and
  // is refused, even at index 0.
  EXPECT_THROW(copy.Put(0, u"q"), EComponentLibraryError);
  EXPECT_THROW(copy.Insert(0, u"q"), EComponentLibraryError);
  EXPECT_EQ(copy.GetCount(), 1);
}

TEST(Bits, LowestOpenBit) {
  TBits bits;
  EXPECT_EQ(bits.OpenBit(), 0);
  bits.Set(0, true);
  bits.Set(1, true);
  bits.Set(3, true);
  EXPECT_EQ(bits.OpenBit(), 2);
  bits.Set(0, false);
  EXPECT_EQ(bits.OpenBit(), 0);
  // Reading far beyond the bits that were set gives false, but a negative index is an error when
  // setting.
  EXPECT_FALSE(bits.Get(100));
  EXPECT_THROW(bits.Set(-1, true), EComponentLibraryError);
}

TEST(ParamCollection, FindAssignAndErrors) {
  TParams params;
  params.CreateParam(ftInteger, u"Count", ptInput).SetValue(TZDBVariant::FromInteger(5));
  TParam& name = params.CreateParam(ftString, u"Name", ptOutput);
  name.SetSize(30);
  EXPECT_EQ(params.FindParam(u"COUNT"), &params[0]);
  EXPECT_EQ(params.FindParam(u"missing"), nullptr);
  // Caught by hand because the message is compared as well; FAIL covers the case that nothing is
  // thrown.
  try {
    params.ParamByName(u"missing");
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(Utf8(e.GetMessage()), "Parameter 'missing' not found");
  }
  TParams copy;
  copy.CreateParam(ftBoolean, u"Old", ptInput);
  copy.Assign(params);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy[1].GetSize(), 30);
  EXPECT_EQ(copy[1].GetParamType(), ptOutput);
  EXPECT_EQ(copy[0].GetValue(), TZDBVariant::FromInteger(5));
  // Assign replaces what was there, so "Old" is gone, and the copied parameters belong to the new
  // collection, not to the one they came from.
  EXPECT_EQ(copy[0].GetCollection(), &copy);
  copy.Delete(0);
  EXPECT_EQ(Utf8(copy[0].GetName()), "Name");
  EXPECT_THROW(copy[5], EComponentLibraryError);
}

}  // namespace
}  // namespace zdb
