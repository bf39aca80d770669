/*
 * Tests containers that hide the type of the value they hold and give it back when asked for the
 * right type. Small local types supply a type path and a debug form, which the containers use for
 * identity and rendering. The box tests cover copying, failed and successful downcasts, and
 * release of the value; the error tests add message and cause. Taking a value out consumes the
 * container, so those calls go through std::move or a temporary.
 */
#include "klt_tamber_types/type_erasure.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using klt_tamber_types::type_erasure::type_id_of;
using klt_tamber_types::type_erasure::TypeErasedBox;
using klt_tamber_types::type_erasure::TypeErasedError;

// The declared path is what the type id is computed from, so each test type needs a distinct one
// for mismatches to be detected.
struct Point {
  static constexpr std::string_view TYPE_PATH = "test::Point";
  int x = 0;
  int y = 0;
  void debug_fmt(base::Formatter& f) const { f.debug_struct("Point").field("x", x).field("y", y).finish(); }
};

struct Other {
  static constexpr std::string_view TYPE_PATH = "test::Other";
  void debug_fmt(base::Formatter& f) const { f.write("Other"); }
};

// Counts destructions to show a value is released exactly once.
struct Counted {
  static constexpr std::string_view TYPE_PATH = "test::Counted";
  int* drops;
  explicit Counted(int* d) : drops(d) {}
  // Moving clears the source's pointer, so emptied temporaries add nothing to the count when they
  // are destroyed. The counter is borrowed and must outlive the value.
  Counted(Counted&& o) noexcept : drops(std::exchange(o.drops, nullptr)) {}
  ~Counted() {
    if (drops != nullptr) ++*drops;
  }
  void debug_fmt(base::Formatter& f) const { f.write("Counted"); }
};

struct Cause : base::Error {
  static constexpr std::string_view TYPE_PATH = "test::Cause";
  std::string display() const override { return "root cause"; }
  void debug_fmt(base::Formatter& f) const override { f.write("Cause"); }
};

struct CodedError : base::Error {
  static constexpr std::string_view TYPE_PATH = "test::CodedError";
  std::string code;
  std::optional<Cause> cause;
  std::string display() const override { return "coded: " + code; }
  // The pointer leads into this object's own optional, so it is valid only while this error stays
  // alive and in place.
  const base::Error* source() const override { return cause ? &*cause : nullptr; }
  void debug_fmt(base::Formatter& f) const override {
    // The cause is left out of the debug form; it is reached through source().
    f.debug_struct("CodedError").field("code", code).finish();
  }
};

TEST(TypeErasedBox, IdsComeFromDeclaredPathsAndCombineForContainers) {
  EXPECT_EQ(type_id_of<Point>(), base::TypeId::of_path("test::Point"));
  EXPECT_NE(type_id_of<Point>(), type_id_of<Other>());
  // A container's id is built from its element's path, so no path has to be declared for each
  // vector type.
  EXPECT_EQ(type_id_of<std::vector<Point>>(), base::TypeId::of_path("std::vector<test::Point>"));
}

TEST(TypeErasedBox, RendersItsKindPrefixBeforeTheValueInBothModes) {
  auto plain = TypeErasedBox::new_(Point{1, 2});
  auto cloneable = TypeErasedBox::new_with_clone(Point{1, 2});
  EXPECT_EQ(base::debug(plain), "TypeErasedBox[!Clone]:Point { x: 1, y: 2 }");
  EXPECT_EQ(base::debug(cloneable), "TypeErasedBox[Clone]:Point { x: 1, y: 2 }");
  EXPECT_EQ(base::debug_pretty(cloneable), "TypeErasedBox[Clone]:Point {\n    x: 1,\n    y: 2,\n}");
}

TEST(TypeErasedBox, CopiesOnlyWithACopyOperationAndCopiesAreIndependent) {
  auto plain = TypeErasedBox::new_(Point{1, 2});
  // Point itself can be copied, but new_ records no copy operation; the way the box was made
  // decides, not the type.
  EXPECT_FALSE(plain.try_clone().has_value());

  auto original = TypeErasedBox::new_with_clone(Point{1, 2});
  auto copy = original.try_clone();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(base::debug(*copy), base::debug(original));
  // Writing 9 into the copy must leave the original at 1. The second copy then shows 9, so cloning
  // takes the current value and passes on the ability to clone.
  copy->downcast_mut<Point>()->x = 9;
  EXPECT_EQ(original.downcast_ref<Point>()->x, 1);
  auto copy_of_copy = copy->try_clone();
  ASSERT_TRUE(copy_of_copy.has_value());
  EXPECT_EQ(copy_of_copy->downcast_ref<Point>()->x, 9);
}

TEST(TypeErasedBox, DowncastToAnotherTypeGivesTheBoxBackIntact) {
  auto box = TypeErasedBox::new_with_clone(Point{3, 4});
  EXPECT_EQ(box.downcast_ref<Other>(), nullptr);
  EXPECT_EQ(box.downcast_mut<Other>(), nullptr);
  auto wrong = std::move(box).downcast<Other>();
  ASSERT_FALSE(wrong.has_value());
  // A failed downcast returns the box as its error, so the value is not lost and the box can still
  // be cloned.
  TypeErasedBox back = std::move(wrong).error();
  EXPECT_TRUE(back.is_cloneable());
  auto right = std::move(back).downcast<Point>();
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(right->x, 3);
  EXPECT_EQ(right->y, 4);
}

TEST(TypeErasedBox, ReleasesTheValueOnceWhetherDroppedOrTakenOut) {
  int drops = 0;
  { auto box = TypeErasedBox::new_(Counted(&drops)); }
  EXPECT_EQ(drops, 1);
  drops = 0;
  {
    auto out = TypeErasedBox::new_(Counted(&drops)).downcast<Counted>();
    ASSERT_TRUE(out.has_value());
    // The temporary box is already gone here, yet the count is 0 because ownership moved to the
    // result; it reaches 1 when that leaves the scope.
    EXPECT_EQ(drops, 0);
  }
  EXPECT_EQ(drops, 1);
}

TEST(TypeErasedError, RendersDisplaysAndReportsTheStoredErrorsOwnCause) {
  CodedError with_cause;
  with_cause.code = "E42";
  with_cause.cause = Cause{};
  auto erased = TypeErasedError::new_(std::move(with_cause));
  EXPECT_EQ(base::debug(erased), "TypeErasedError:CodedError { code: \"E42\" }");
  EXPECT_EQ(base::debug_pretty(erased), "TypeErasedError:CodedError {\n    code: \"E42\",\n}");
  EXPECT_EQ(erased.display(), "coded: E42");
  // The source is the stored error's cause, not the stored error itself, so the chain below shows
  // "coded: E42" once.
  ASSERT_NE(erased.source(), nullptr);
  EXPECT_EQ(erased.source()->display(), "root cause");
  EXPECT_EQ(base::display_chain(erased), "coded: E42: root cause");

  auto without = TypeErasedError::new_(CodedError{});
  EXPECT_EQ(without.source(), nullptr);
}

TEST(TypeErasedError, DowncastsByTypeAndLendsFields) {
  CodedError e;
  e.code = "Throttled";
  auto erased = TypeErasedError::new_(std::move(e));
  ASSERT_NE(erased.downcast_ref<CodedError>(), nullptr);
  EXPECT_EQ(erased.downcast_ref<CodedError>()->code, "Throttled");
  EXPECT_EQ(erased.downcast_ref<Cause>(), nullptr);
  auto wrong = std::move(erased).downcast<Cause>();
  ASSERT_FALSE(wrong.has_value());
  // The mismatch handed the erased error back, so a second attempt with the right type still finds
  // the code.
  auto right = std::move(wrong).error().downcast<CodedError>();
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(right->code, "Throttled");
}

}  // namespace
