/*
 * Checks that the three cast helpers answer exactly as dynamic_cast does. Objects() supplies one
 * object of every class in a small hierarchy, and each test runs a helper and dynamic_cast over
 * all of them and compares the pointers, nulls included. Mixed is the hard case, since its Base
 * part does not start at the object's address.
 */
#include "engine/foundation/zdbfast_cast.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zdb {
namespace {

// The virtual destructor makes the class polymorphic, which dynamic_cast from Base requires, and
// lets unique_ptr<Base> delete derived objects correctly.
struct Base {
  virtual ~Base() = default;
};
struct Middle : Base {};
struct Leaf : Middle {};
struct Other : Base {};
// A second base ahead of Base: the cast must adjust the pointer, as dynamic_cast does.
struct Side {
  virtual ~Side() = default;
  int Padding = 0;
};
struct Mixed : Side, Middle {};

// Every kind of object, as a Base.
std::vector<std::unique_ptr<Base>> Objects() {
  std::vector<std::unique_ptr<Base>> objects;
  objects.push_back(std::make_unique<Base>());
  objects.push_back(std::make_unique<Middle>());
  objects.push_back(std::make_unique<Leaf>());
  objects.push_back(std::make_unique<Other>());
  objects.push_back(std::make_unique<Mixed>());
  return objects;
}

TEST(FastCastTest, ExactOrDynamicCastAnswersAsDynamicCast) {
  for (const auto& object : Objects()) {
    Base* base = object.get();
    const Base* constant = base;
    EXPECT_EQ(ExactOrDynamicCast<Middle>(base), dynamic_cast<Middle*>(base));
    EXPECT_EQ(ExactOrDynamicCast<Leaf>(base), dynamic_cast<Leaf*>(base));
    EXPECT_EQ(ExactOrDynamicCast<Other>(base), dynamic_cast<Other*>(base));
    EXPECT_EQ(ExactOrDynamicCast<Mixed>(base), dynamic_cast<Mixed*>(base));
    EXPECT_EQ(ExactOrDynamicCast<const Middle>(constant), dynamic_cast<const Middle*>(constant));
    // Casting to the static type itself must succeed even when the object is of a derived class.
    EXPECT_EQ(ExactOrDynamicCast<const Base>(constant), constant);
  }
  // The static_cast gives the null pointer a source class, which a bare nullptr lacks.
  EXPECT_EQ(ExactOrDynamicCast<Middle>(static_cast<Base*>(nullptr)), nullptr);
}

TEST(FastCastTest, LikelyOrDynamicCastAnswersAsDynamicCastWhateverTheGuess) {
  for (const auto& object : Objects()) {
    Base* base = object.get();
    // The second template argument only guesses the likely class. Leaf is wrong for four of the
    // five objects, and the answer must not change. The extra parentheses keep the macro from
    // splitting at the template's comma.
    EXPECT_EQ((LikelyOrDynamicCast<Middle, Leaf>(base)), dynamic_cast<Middle*>(base));
    EXPECT_EQ((LikelyOrDynamicCast<Middle, Mixed>(base)), dynamic_cast<Middle*>(base));
    // Side is no base or descendant of Base, so this is a sideways cast that succeeds for Mixed
    // alone.
    EXPECT_EQ((LikelyOrDynamicCast<Side, Mixed>(base)), dynamic_cast<Side*>(base));
    EXPECT_EQ((LikelyOrDynamicCast<const Middle, const Leaf>(static_cast<const Base*>(base))),
              dynamic_cast<const Middle*>(base));
  }
  EXPECT_EQ((LikelyOrDynamicCast<Middle, Leaf>(static_cast<Base*>(nullptr))), nullptr);
}

TEST(FastCastTest, SameTypeOrDynamicCastAnswersAsDynamicCast) {
  const auto objects = Objects();
  for (const auto& from : objects) {
    // Self of each class that can be asked for: the answer depends on From only.
    const Middle middle;
    const Leaf leaf;
    const Mixed mixed;
    EXPECT_EQ(SameTypeOrDynamicCast(*from, middle), dynamic_cast<const Middle*>(from.get()));
    // A Leaf passed as a Middle still asks for a Middle: the target is the argument's static type.
    EXPECT_EQ(SameTypeOrDynamicCast(*from, static_cast<const Middle&>(leaf)), dynamic_cast<const Middle*>(from.get()));
    EXPECT_EQ(SameTypeOrDynamicCast(*from, static_cast<const Middle&>(mixed)), dynamic_cast<const Middle*>(from.get()));
    EXPECT_EQ(SameTypeOrDynamicCast(*from, leaf), dynamic_cast<const Leaf*>(from.get()));
    EXPECT_EQ(SameTypeOrDynamicCast(*from, mixed), dynamic_cast<const Mixed*>(from.get()));
  }
}

}  // namespace
}  // namespace zdb
