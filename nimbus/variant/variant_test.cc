/*
 * Pins down how Variant picks its storage type, copies, moves, compares, converts and reports
 * misuse. Ownership is checked through addresses: borrowed text and bytes keep the caller's
 * pointer, copies get their own, and moves hand the pointer over. Since operator== ignores which
 * string or blob type holds a value, tests that care about storage also check type(). The ordering
 * tests cover what std::map needs from its keys, and maps keyed by variants are in turn used as
 * test values throughout. The misuse test captures log output and compares it line by line.
 */
#include "nimbus/variant/variant.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Line = test_support::TestLogCapture::Line;
using V = Variant;

const uint8_t kBytes[] = {1, 2, 3, 0xFF};
// Differs from kBytes first in the third byte, 3 against 4, so kBytes orders first although its
// last byte is the larger one.
const uint8_t kOtherBytes[] = {1, 2, 4, 0x00};

// Gives the name of the type only, not the value, as a label for failure messages.
std::string Describe(const Variant& v) {
  return std::string(Variant::TypeName(v.type()));
}

// The argument's type decides about ownership: a const char* is borrowed as StaticString, while a
// std::string is copied. Owned text of up to 15 characters becomes SmallString and 16 characters
// become MutableString, so the rows with 15 and 16 sit on both sides of that limit.
TEST(VariantTest, ConstructorsAndSettersPickTheType) {
  const char* literal = "borrowed";
  struct {
    Variant value;
    Variant::InternalType type;
  } cases[] = {
      {V(), V::kInternalTypeNull},
      {V(5), V::kInternalTypeInt64},
      {V(-(int64_t{1} << 40)), V::kInternalTypeInt64},
      {V(uint8_t{200}), V::kInternalTypeInt64},
      {V(2.5), V::kInternalTypeDouble},
      {V(false), V::kInternalTypeBool},
      {V(literal), V::kInternalTypeStaticString},
      {V(std::string("short")), V::kInternalTypeSmallString},
      {V(std::string(15, 'x')), V::kInternalTypeSmallString},
      {V(std::string(16, 'x')), V::kInternalTypeMutableString},
      {V::MutableStringFromStdString("abc"), V::kInternalTypeMutableString},
      {V(std::vector<Variant>{1, 2}), V::kInternalTypeVector},
      {V(std::map<Variant, Variant>{{"k", 1}}), V::kInternalTypeMap},
      {V::FromStaticBlob(kBytes, sizeof(kBytes)), V::kInternalTypeStaticBlob},
      {V::FromMutableBlob(kBytes, sizeof(kBytes)), V::kInternalTypeMutableBlob},
      {V::EmptyVector(), V::kInternalTypeVector},
      {V::EmptyMap(), V::kInternalTypeMap},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.type(), c.type) << Describe(c.value);
  }

  EXPECT_EQ(V(literal).string_value(), literal);  // borrowed, not copied
  // A null C string reads back as empty text. The std::string on the right makes this a comparison
  // of content, unlike the line above, which compares two pointers.
  EXPECT_EQ(V(static_cast<const char*>(nullptr)).string_value(), std::string());
  const Variant owned = V::FromMutableBlob(kBytes, sizeof(kBytes));
  EXPECT_NE(owned.blob_data(), kBytes);
  // The size is passed along because blob bytes need not end in zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(owned.blob_data()), owned.blob_size()),
            std::string(reinterpret_cast<const char*>(kBytes), sizeof(kBytes)));
  EXPECT_EQ(V::FromStaticBlob(kBytes, sizeof(kBytes)).blob_data(), kBytes);

  Variant v;
  // With true as second argument the text may be stored small: these 15 characters fit, and the 16
  // set next do not.
  v.set_string("fifteen chars!!", true);
  EXPECT_EQ(v.type(), V::kInternalTypeSmallString);
  EXPECT_STREQ(v.string_value(), "fifteen chars!!");
  v.set_string("sixteen chars!!!", true);
  EXPECT_EQ(v.type(), V::kInternalTypeMutableString);
  // With false even four characters stay a MutableString.
  v.set_string("tiny", false);
  EXPECT_EQ(v.type(), V::kInternalTypeMutableString);
  EXPECT_STREQ(v.string_value(), "tiny");
  // A null source with a size of 3 is allowed and gives three zero bytes.
  v.set_mutable_blob(nullptr, 3);
  EXPECT_EQ(v.type(), V::kInternalTypeMutableBlob);
  EXPECT_EQ(v.blob_size(), 3u);
  // The combined value is 0 only if each of the three bytes is 0.
  EXPECT_EQ(v.blob_data()[0] | v.blob_data()[1] | v.blob_data()[2], 0);
}

// The variant usually holds something else or something non-empty before a reset, so a value left
// behind would show up.
TEST(VariantTest, ResetToTypeGivesTheEmptyValue) {
  Variant v = V(std::vector<Variant>{1, 2, 3});
  // Resetting to the type the variant already has must still drop its three elements.
  v.reset_to_type(V::kInternalTypeVector);
  EXPECT_THAT(v.vector(), IsEmpty());
  v.reset_to_type(V::kInternalTypeInt64);
  EXPECT_EQ(v.int64_value(), 0);
  v.reset_to_type(V::kInternalTypeDouble);
  EXPECT_EQ(v.double_value(), 0.0);
  v.reset_to_type(V::kInternalTypeBool);
  EXPECT_FALSE(v.bool_value());
  for (V::InternalType t : {V::kInternalTypeStaticString, V::kInternalTypeMutableString,
                            V::kInternalTypeSmallString}) {
    // Forty characters make this an owned MutableString, so each reset has to get rid of real
    // content, including the reset to MutableString itself.
    v = V(std::string(40, 'q'));
    v.reset_to_type(t);
    EXPECT_EQ(v.type(), t);
    EXPECT_STREQ(v.string_value(), "");
  }
  for (V::InternalType t : {V::kInternalTypeStaticBlob, V::kInternalTypeMutableBlob}) {
    v = V::FromMutableBlob(kBytes, sizeof(kBytes));
    v.reset_to_type(t);
    // An empty blob has a null pointer, also when its type is MutableBlob.
    EXPECT_EQ(v.blob_data(), nullptr);
    EXPECT_EQ(v.blob_size(), 0u);
  }
  v = V(std::map<Variant, Variant>{{1, 2}});
  v.reset_to_type(V::kInternalTypeMap);
  EXPECT_THAT(v.map(), IsEmpty());
  v.clear();
  EXPECT_TRUE(v.is_null());
}

// The type of a copy can differ from that of its source: a MutableString of 15 characters or fewer
// is copied as SmallString, and one of 16 stays MutableString. Borrowed text and blobs stay
// borrowed.
TEST(VariantTest, CopiesAreDeepAndShortOwnedTextBecomesSmall) {
  const char* literal = "static";
  struct {
    Variant source;
    Variant::InternalType copy_type;
  } cases[] = {
      {V(), V::kInternalTypeNull},
      {V(-3), V::kInternalTypeInt64},
      {V(0.25), V::kInternalTypeDouble},
      {V(true), V::kInternalTypeBool},
      {V(literal), V::kInternalTypeStaticString},
      {V(std::string("small")), V::kInternalTypeSmallString},
      {V::MutableStringFromStdString("abc"), V::kInternalTypeSmallString},
      {V::MutableStringFromStdString(std::string(15, 'm')), V::kInternalTypeSmallString},
      {V::MutableStringFromStdString(std::string(16, 'm')), V::kInternalTypeMutableString},
      {V(std::vector<Variant>{1, V::MutableStringFromStdString("in vector")}), V::kInternalTypeVector},
      {V(std::map<Variant, Variant>{{"a", V(std::vector<Variant>{1})}}), V::kInternalTypeMap},
      {V::FromStaticBlob(kBytes, sizeof(kBytes)), V::kInternalTypeStaticBlob},
      {V::FromMutableBlob(kBytes, sizeof(kBytes)), V::kInternalTypeMutableBlob},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.source));
    const Variant constructed(c.source);
    // Starts out holding text, so the assignment has to replace a value and not just fill a null
    // variant.
    Variant assigned = V("overwritten");
    assigned = c.source;
    // The cast gives both list elements the same pointer type, which the braced list needs in
    // order to be deduced.
    for (const Variant* copy : {&constructed, static_cast<const Variant*>(&assigned)}) {
      EXPECT_EQ(copy->type(), c.copy_type);
      // Holds even where the storage type changed, since strings compare by their text.
      EXPECT_EQ(*copy, c.source);
    }
  }

  // Owned parts are not shared with the source.
  Variant source = V(std::vector<Variant>{V(std::string(20, 'v'))});
  // The copy is then changed and extended, and the source must still hold its single element of 20
  // characters.
  Variant copy = source;
  copy.vector()[0] = V("changed");
  copy.vector().push_back(V(1));
  EXPECT_EQ(source, V(std::vector<Variant>{V(std::string(20, 'v'))}));
  EXPECT_NE(copy.vector()[0].string_value(), source.vector()[0].string_value());

  Variant blob = V::FromMutableBlob(kBytes, sizeof(kBytes));
  Variant blob_copy = blob;
  EXPECT_NE(blob_copy.blob_data(), blob.blob_data());
  // The copy is already a MutableBlob with bytes of its own, so this write must not reach the
  // first blob.
  blob_copy.mutable_blob_data()[0] = 9;
  EXPECT_EQ(blob.blob_data()[0], 1);

  Variant self = V(std::string(30, 's'));
  const Variant& same = self;
  // Self-assignment has to keep the value. With 30 owned characters, releasing the old text before
  // copying would lose it.
  self = same;
  EXPECT_EQ(self, V(std::string(30, 's')));
}

TEST(VariantTest, MovesTransferTheValueAndLeaveNull) {
  // Thirty-two characters are too many for small storage, so the text has an address that can be
  // followed through the moves.
  Variant source = V(std::string(32, 'm'));
  const char* text = source.string_value();
  Variant moved(std::move(source));
  EXPECT_TRUE(source.is_null());  // NOLINT: checking the moved-from state
  EXPECT_EQ(moved.string_value(), text);  // the owned string changed hands

  Variant target = V(std::vector<Variant>{1, 2});
  // The target holds a vector beforehand, which the move has to replace by the string.
  target = std::move(moved);
  EXPECT_TRUE(moved.is_null());  // NOLINT
  EXPECT_EQ(target.string_value(), text);

  Variant small = V(std::string("inline"));
  Variant small_target;
  small_target = std::move(small);
  EXPECT_TRUE(small.is_null());  // NOLINT
  // Small text is checked by content here, not by address.
  EXPECT_STREQ(small_target.string_value(), "inline");

  Variant& alias = target;
  // Moving a variant onto itself must leave it as it was, not null as a moved-from source would
  // be. The unchanged pointer shows that the text was not even copied.
  target = std::move(alias);
  EXPECT_EQ(target.string_value(), text);
}

TEST(VariantTest, AssigningFromAPartOfItselfKeepsThePart) {
  Variant tree = V(std::vector<Variant>{V(std::string(40, 'a')), V(2)});
  // The right side lives inside the vector that this assignment discards, so the new value has to
  // be secured before the old content is released.
  tree = tree.vector()[0];
  EXPECT_EQ(tree, V(std::string(40, 'a')));

  tree = V(std::map<Variant, Variant>{{"k", V(std::vector<Variant>{V(std::string(40, 'b'))})}});
  // The same hazard for a move: the source is an entry of the map that goes away with the
  // assignment.
  tree = std::move(tree.map()[V("k")]);
  EXPECT_EQ(tree, V(std::vector<Variant>{V(std::string(40, 'b'))}));

  // The temporary std::string holds its own copy of the text, so it survives when set_string drops
  // the vector the text came from.
  tree.set_string(std::string(tree.vector()[0].string_value()), true);
  EXPECT_EQ(tree, V(std::string(40, 'b')));
}

// Vectors compare element by element before length matters, so {1, 1, 9} comes before {1, 2}.
// Blobs compare size first: three bytes of kOtherBytes come before four of kBytes, although the
// third byte is larger, 4 against 3.
TEST(VariantTest, EqualityAndOrdering) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Five bytes with a zero after the second, so as text it equals "ab".
  std::string with_zero("ab\0zz", 5);
  struct {
    Variant a;
    Variant b;
    // Where both flags are false, b orders before a, as with true against Int64 1.
    bool equal;
    bool less;  // a < b
  } cases[] = {
      {V(), V(), true, false},
      {V(1), V(1), true, false},
      {V(1), V(2), false, true},
      {V(1), V(1.0), false, true},      // another type class
      {V(100), V(0.5), false, true},    // Int64 before any Double
      {V(-1.5), V(0.5), false, true},
      // Doubles are totally ordered: +0.0 equals -0.0, NaN equals NaN (any
      // sign) and orders after every number, also inside vectors and maps.
      {V(nan), V(nan), true, false},
      {V(nan), V(-nan), true, false},
      {V(-0.0), V(0.0), true, false},
      {V(std::numeric_limits<double>::infinity()), V(nan), false, true},
      {V(-1e300), V(nan), false, true},
      {V(std::vector<Variant>{nan, 1}), V(std::vector<Variant>{nan, 2}), false, true},
      {V(std::vector<Variant>{1.0}), V(std::vector<Variant>{nan}), false, true},
      {V(std::vector<Variant>{nan}), V(std::vector<Variant>{-nan}), true, false},
      {V(std::map<Variant, Variant>{{nan, 1}}), V(std::map<Variant, Variant>{{nan, 2}}), false, true},
      {V(false), V(true), false, true},
      {V(true), V(1), false, false},    // Bool after Int64
      {V("abc"), V(std::string("abc")), true, false},
      {V("abc"), V::MutableStringFromStdString("abc"), true, false},
      {V("ab"), V("abc"), false, true},
      {V("abc"), V("abd"), false, true},
      {V("z"), V("\xC3\xA9"), false, true},  // unsigned bytes
      {V::MutableStringFromStdString(with_zero), V("ab"), true, false},  // text ends at zero
      {V(""), V(), false, false},
      {V(std::vector<Variant>{1, 2}), V(std::vector<Variant>{1, 2, 0}), false, true},
      {V(std::vector<Variant>{1, 1, 9}), V(std::vector<Variant>{1, 2}), false, true},
      {V(std::vector<Variant>{1, 2}), V(std::vector<Variant>{1, 2}), true, false},
      {V::EmptyVector(), V(std::vector<Variant>{V()}), false, true},
      {V(std::map<Variant, Variant>{{1, "a"}}), V(std::map<Variant, Variant>{{1, "b"}}), false, true},
      {V(std::map<Variant, Variant>{{1, "z"}}), V(std::map<Variant, Variant>{{2, "a"}}), false, true},
      {V(std::map<Variant, Variant>{{1, "a"}}), V(std::map<Variant, Variant>{{1, "a"}, {2, "a"}}), false, true},
      {V(std::map<Variant, Variant>{{"x", 1}}), V(std::map<Variant, Variant>{{V(std::string("x")), 1}}), true, false},
      {V::FromStaticBlob(kBytes, 4), V::FromMutableBlob(kBytes, 4), true, false},
      {V::FromStaticBlob(kBytes, 4), V::FromStaticBlob(kBytes, 4), true, false},
      {V::FromStaticBlob(kBytes, 4), V::FromStaticBlob(kOtherBytes, 4), false, true},
      {V::FromMutableBlob(kOtherBytes, 3), V::FromMutableBlob(kBytes, 4), false, true},  // size first
      {V::FromStaticBlob(nullptr, 0), V::FromMutableBlob(nullptr, 0), true, false},
      // The type classes in order.
      {V(), V(-5), false, true},
      {V(9), V(-9.0), false, true},
      {V(9.0), V(false), false, true},
      {V(true), V(""), false, true},
      {V("zzz"), V::EmptyVector(), false, true},
      {V(std::vector<Variant>{9}), V::EmptyMap(), false, true},
      {V(std::map<Variant, Variant>{{9, 9}}), V::FromStaticBlob(nullptr, 0), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.a) + " vs " + Describe(c.b));
    EXPECT_EQ(c.a == c.b, c.equal);
    // Equality has to give the same answer from both sides.
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
    EXPECT_EQ(c.a < c.b, c.less);
    // Rows with neither flag set are left out, because there b < a is expected to be true.
    if (c.less || c.equal) {
      EXPECT_FALSE(c.b < c.a);
    }
  }
}

// What a std::map needs from the order, checked over every triple of a set of
// doubles (NaN and signed zero included) and vectors of them.
TEST(VariantTest, DoublesAreStrictlyOrdered) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Includes Int64 1 next to the double 1.0, and vectors that differ only after a NaN, so the
  // order across types and inside containers is covered as well.
  const std::vector<Variant> values = {
      V(nan), V(-nan), V(-inf), V(-1.0), V(-0.0), V(0.0), V(1.0), V(inf), V(1),
      V(std::vector<Variant>{nan}), V(std::vector<Variant>{nan, 1.0}),
      V(std::vector<Variant>{1.0, nan}), V(std::vector<Variant>{1.0}),
      V(std::vector<Variant>{1.0, 2.0}), V(std::vector<Variant>{-0.0})};
  for (const Variant& a : values) {
    for (const Variant& b : values) {
      // Exactly one of less, greater and equal may hold for a pair. With the built-in comparison
      // of doubles, NaN would give 0 here.
      EXPECT_EQ((a < b) + (b < a) + (a == b), 1) << Describe(a) << " vs " << Describe(b);
      for (const Variant& c : values) {
        // Both less-than and equality have to carry over from two neighbouring pairs to the outer
        // pair, or a map could lose or repeat keys.
        if (a < b && b < c) {
          EXPECT_LT(a, c);
        }
        if (a == b && b == c) {
          EXPECT_EQ(a, c);
        }
      }
    }
  }
  // Five assignments leave three entries: -nan overwrites the entry of nan with 3, and 0.0
  // overwrites that of -0.0 with 5. The order is then zero, 2.0, NaN.
  std::map<Variant, Variant> map;
  map[V(nan)] = 1;
  map[V(2.0)] = 2;
  map[V(-nan)] = 3;
  map[V(-0.0)] = 4;
  map[V(0.0)] = 5;
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.begin()->second, V(5));
  EXPECT_EQ(map.rbegin()->second, V(3));
}

TEST(VariantTest, StringTypesAreOneMapKey) {
  std::map<Variant, Variant> map;
  map[V("key")] = 1;
  // Finds the entry made with the borrowed key and overwrites its value, as does the next line, so
  // 3 is what remains.
  map[V(std::string("key"))] = 2;
  map[V::MutableStringFromStdString("key")] = 3;
  map[V(1)] = 4;
  map[V(1.0)] = 5;
  // Checked before the lookup below, because operator[] would itself add a missing key.
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[V("key")], V(3));
  // Map order follows the type classes: Int64, Double, strings.
  EXPECT_THAT(map, ElementsAre(std::make_pair(V(1), V(4)), std::make_pair(V(1.0), V(5)),
                               std::make_pair(V("key"), V(3))));
}

// Text converts to an integer and to a double by separate rules: "2.5e3x" gives 2, as the integer
// stops at the point, but 2500.0 as a double. Integers from text saturate at the 32-bit limits, so
// "9999999999" gives 2147483647. As Bool, only empty text and "false" are false among the strings
// here, while "0" is true. Containers and blobs are true when not empty, whatever they hold.
TEST(VariantTest, Conversions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The row with 9223372036854774784 is the largest double below 2^63, that is 2^63 less 1024, and
  // it must convert exactly instead of saturating.
  struct {
    Variant source;
    Variant to_int64;
    Variant to_double;
    bool to_bool;
  } cases[] = {
      {V(), V(0), V(0.0), false},
      {V(0), V(0), V(0.0), false},
      {V(-5), V(-5), V(-5.0), true},
      {V(-2.9), V(-2), V(-2.9), true},
      // Doubles outside the int64 range saturate, NaN gives 0.
      {V(nan), V(0), V(nan), true},
      {V(1e300), V(INT64_MAX), V(1e300), true},
      {V(-1e300), V(INT64_MIN), V(-1e300), true},
      {V(std::numeric_limits<double>::infinity()), V(INT64_MAX),
       V(std::numeric_limits<double>::infinity()), true},
      {V(-std::numeric_limits<double>::infinity()), V(INT64_MIN),
       V(-std::numeric_limits<double>::infinity()), true},
      {V(9223372036854775808.0), V(INT64_MAX), V(9223372036854775808.0), true},  // 2^63
      {V(9223372036854774784.0), V(int64_t{9223372036854774784}), V(9223372036854774784.0), true},
      {V(-9223372036854775808.0), V(INT64_MIN), V(-9223372036854775808.0), true},  // -2^63
      {V(0.0), V(0), V(0.0), false},
      {V(true), V(1), V(1.0), true},
      {V(false), V(0), V(0.0), false},
      {V("  42abc"), V(42), V(42.0), true},
      {V("-17"), V(-17), V(-17.0), true},
      {V("+7"), V(7), V(7.0), true},
      {V("abc"), V(0), V(0.0), true},
      {V("9999999999"), V(2147483647), V(9999999999.0), true},
      {V("-9999999999"), V(-2147483647 - 1), V(-9999999999.0), true},
      {V("2.5e3x"), V(2), V(2500.0), true},
      {V("0"), V(0), V(0.0), true},
      {V("false"), V(0), V(0.0), false},
      {V(""), V(0), V(0.0), false},
      {V::EmptyVector(), V(0), V(0.0), false},
      {V(std::vector<Variant>{0}), V(0), V(0.0), true},
      {V::EmptyMap(), V(0), V(0.0), false},
      {V(std::map<Variant, Variant>{{0, 0}}), V(0), V(0.0), true},
      {V::FromStaticBlob(nullptr, 0), V(0), V(0.0), false},
      {V::FromMutableBlob(kBytes, 1), V(0), V(0.0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.source) + " " +
                 (c.source.is_string() ? c.source.string_value() : ""));
    // Variant equality is used throughout, which lets the NaN row match its expected NaN and also
    // checks the result's type, since Int64 and Double never compare equal.
    EXPECT_EQ(c.source.ConvertToInt64(), c.to_int64);
    EXPECT_EQ(c.source.ConvertToDouble(), c.to_double);
    EXPECT_EQ(c.source.ConvertToBool(), V(c.to_bool));
  }
  EXPECT_EQ(V(nan).ConvertToBool(), V(true));
  EXPECT_TRUE(std::isnan(V(nan).ConvertToDouble().double_value()));

  // The resulting type follows the length and origin of the text. "-5" fits small storage,
  // INT64_MIN needs 20 characters and does not, and the names of the Bool values are borrowed
  // literals. Types without a text form give an empty StaticString.
  struct {
    Variant source;
    std::string text;
    Variant::InternalType type;
  } strings[] = {
      {V(-5), "-5", V::kInternalTypeSmallString},
      {V(INT64_MIN), "-9223372036854775808", V::kInternalTypeMutableString},
      {V(0.5), "0.5000000000000000", V::kInternalTypeMutableString},
      {V(-2.0), "-2.0000000000000000", V::kInternalTypeMutableString},
      {V(1e300), "100000000000000005250476025520442024870446858110815915491585411",
       V::kInternalTypeMutableString},  // cut to 63 characters
      {V(true), "true", V::kInternalTypeStaticString},
      {V(false), "false", V::kInternalTypeStaticString},
      {V("as is"), "as is", V::kInternalTypeStaticString},
      {V::MutableStringFromStdString("owned"), "owned", V::kInternalTypeSmallString},
      {V(), "", V::kInternalTypeStaticString},
      {V(std::vector<Variant>{1}), "", V::kInternalTypeStaticString},
      {V::EmptyMap(), "", V::kInternalTypeStaticString},
      {V::FromStaticBlob(kBytes, 4), "", V::kInternalTypeStaticString},
  };
  for (const auto& c : strings) {
    // Text that is already a string converts the way it copies: a borrowed one stays StaticString,
    // and a short MutableString becomes SmallString.
    const Variant converted = c.source.ConvertToString();
    EXPECT_EQ(converted.type(), c.type) << c.text;
    EXPECT_EQ(converted.string_value(), c.text);
  }
  // The source is left as it was.
  const Variant source = V("123");
  (void)source.ConvertToInt64();
  // Converting returns a new variant, so the source still holds its borrowed text.
  EXPECT_EQ(source.type(), V::kInternalTypeStaticString);
}

TEST(VariantTest, TypeNames) {
  // The position in this list is the numeric value of the type, so the order must follow the
  // enumeration. SmallString comes last, apart from the other two string types.
  const char* const names[] = {"Null",         "Int64",      "Double",      "Bool",
                               "StaticString", "MutableString", "Vector",  "Map",
                               "StaticBlob",   "MutableBlob", "SmallString"};
  // Eleven is also the first value past the valid range, which the misuse test passes to TypeName.
  for (int t = 0; t < 11; ++t) {
    EXPECT_STREQ(Variant::TypeName(static_cast<Variant::InternalType>(t)), names[t]);
  }
}

// A wrong read logs an error line with the failed condition, then an assert line naming the
// expected and actual types. Control returns after that, so a fallback value can be checked: zero,
// false, empty text, an empty container or a null pointer.
TEST(VariantTest, MisuseIsReportedAndReadsGiveEmptyValues) {
  test_support::TestLogCapture log;
  // Contains the text of the condition in the accessor, so rewording that condition means changing
  // this line too.
  const Line kTypeError{kLogLevelError, "this->type_ == static_cast<InternalType>(type)"};
  struct {
    const char* name;
    std::function<bool()> read;  // true when the fallback value was returned
    // Expected in logging order. The blob row for a static string lists its pair of lines twice
    // because it makes two reads.
    std::vector<Line> lines;
  } cases[] = {
      {"int64 of double", [] { return V(2.5).int64_value() == 0; },
       {kTypeError, {kLogLevelAssert, "Expected Variant to be of type Int64, but it was of type Double."}}},
      {"double of int64", [] { return V(7).double_value() == 0.0; },
       {kTypeError, {kLogLevelAssert, "Expected Variant to be of type Double, but it was of type Int64."}}},
      {"bool of small string", [] { return !V(std::string("x")).bool_value(); },
       {kTypeError, {kLogLevelAssert, "Expected Variant to be of type Bool, but it was of type SmallString."}}},
      {"vector of map", [] { const Variant v = V::EmptyMap(); return v.vector().empty(); },
       {kTypeError, {kLogLevelAssert, "Expected Variant to be of type Vector, but it was of type Map."}}},
      {"map of null", [] { const Variant v; return v.map().empty(); },
       {kTypeError, {kLogLevelAssert, "Expected Variant to be of type Map, but it was of type Null."}}},
      {"text of int64", [] { return std::string(V(1).string_value()).empty(); },
       {{kLogLevelError, "is_string()"},
        {kLogLevelAssert, "Expected Variant to be a String, but it was of type Int64."}}},
      {"blob of static string", [] { return V("x").blob_size() == 0 && V("x").blob_data() == nullptr; },
       {{kLogLevelError, "is_blob()"},
        {kLogLevelAssert, "Expected Variant to be a Blob, but it was of type StaticString."},
        {kLogLevelError, "is_blob()"},
        {kLogLevelAssert, "Expected Variant to be a Blob, but it was of type StaticString."}}},
      {"blob update of vector", [] { Variant v = V::EmptyVector(); return v.mutable_blob_data() == nullptr && v.is_vector(); },
       {{kLogLevelError, "is_blob()"},
        {kLogLevelAssert, "Expected Variant to be a Blob, but it was of type Vector."}}},
      {"mutable vector of bool", [] { Variant v = V(true); v.vector().push_back(1); return v == V(std::vector<Variant>{1}); },
       {kTypeError, {kLogLevelAssert, "Expected Variant to be of type Vector, but it was of type Bool."}}},
      {"invalid type name", [] { return std::string(V::TypeName(static_cast<V::InternalType>(11))) == "Invalid"; },
       {{kLogLevelAssert, "t >= 0 && t < num_variant_types"}}},
      {"reset to invalid type", [] { Variant v = V(3); v.reset_to_type(static_cast<V::InternalType>(-1)); return v.is_null(); },
       {{kLogLevelAssert, "false"}}},
  };
  for (const auto& c : cases) {
    // Drops what earlier rows logged, so that only the lines of this row are compared.
    log.Clear();
    // Has to run before the comparison below, since calling the function is what produces the
    // lines.
    EXPECT_TRUE(c.read()) << c.name;
    EXPECT_EQ(log.lines(), c.lines) << c.name;
  }
}

TEST(VariantTest, BlobUpdateCopiesBorrowedBytes) {
  Variant v = V::FromStaticBlob(kBytes, sizeof(kBytes));
  // Asking for writable bytes changes the variant itself: it copies the borrowed bytes and becomes
  // a MutableBlob of the same size.
  uint8_t* bytes = v.mutable_blob_data();
  // Stops the test here on null, because the pointer is written through below.
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(v.type(), V::kInternalTypeMutableBlob);
  bytes[0] = 42;
  // The borrowed array is constant and must still hold its first value after the write to the
  // copy.
  EXPECT_EQ(kBytes[0], 1);
  EXPECT_EQ(v.blob_data()[0], 42);
  EXPECT_EQ(v.blob_size(), sizeof(kBytes));
}

}  // namespace
}  // namespace nimbus
