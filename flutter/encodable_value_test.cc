#include "flutter/encodable_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace flutter {
namespace {

TEST(EncodableValueTest, StringLiteralIsTextNotBool) {
  EncodableValue value = "text";
  ASSERT_TRUE(std::holds_alternative<std::string>(value));
  EXPECT_EQ(std::get<std::string>(value), "text");
  value = "other";
  EXPECT_EQ(std::get<std::string>(value), "other");
}

TEST(EncodableValueTest, LongValueWidensBothIntegerTypes) {
  EXPECT_EQ(EncodableValue(int32_t{-7}).LongValue(), -7);
  EXPECT_EQ(EncodableValue(int64_t{1} << 40).LongValue(), int64_t{1} << 40);
  EXPECT_EQ(EncodableValue("7").LongValue(-1), -1);
  EXPECT_TRUE(EncodableValue().IsNull());
  EXPECT_FALSE(EncodableValue(false).IsNull());
}

struct Comparable {
  int n;
  bool operator<(const Comparable& o) const { return n < o.n; }
};
struct Opaque {
  int n;
};

TEST(EncodableValueTest, CustomValuesOrderByTypeThenValue) {
  const CustomEncodableValue a1(Comparable{1});
  const CustomEncodableValue a1_again(Comparable{1});
  const CustomEncodableValue a2(Comparable{2});
  EXPECT_EQ(a1, a1_again);
  EXPECT_LT(a1, a2);
  EXPECT_FALSE(a2 < a1);

  // Without operator< the type has identity semantics: copies are equal,
  // separately made values are not, and the order is consistent.
  const CustomEncodableValue o1(Opaque{1});
  const CustomEncodableValue o1_copy = o1;
  const CustomEncodableValue o1_other(Opaque{1});
  EXPECT_EQ(o1, o1_copy);
  EXPECT_NE(o1, o1_other);
  EXPECT_NE(o1 < o1_other, o1_other < o1);

  // Different types never compare equal.
  EXPECT_NE(CustomEncodableValue(Comparable{1}), CustomEncodableValue(Opaque{1}));
  EXPECT_NE(CustomEncodableValue(int32_t{1}), CustomEncodableValue(int64_t{1}));
}

TEST(EncodableValueTest, CustomValuesWorkAsMapKeys) {
  EncodableMap map;
  map[EncodableValue(CustomEncodableValue(Comparable{2}))] = EncodableValue("two");
  map[EncodableValue(CustomEncodableValue(Comparable{1}))] = EncodableValue("one");
  map[EncodableValue(CustomEncodableValue(Comparable{2}))] = EncodableValue("two again");
  map[EncodableValue("plain")] = EncodableValue(true);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(std::get<std::string>(map.at(EncodableValue(CustomEncodableValue(Comparable{2})))),
            "two again");
  // The standard alternatives order before CustomEncodableValue (by index).
  EXPECT_EQ(std::get<std::string>(map.begin()->first), "plain");
}

// Every pair of values is ordered one way or equal, never both or neither,
// equality agrees with the order, and the order is transitive: what a
// std::map needs, NaN and signed zero included, also inside lists and maps.
TEST(EncodableValueTest, OrderIsTotalWithNaNAndSignedZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  const std::vector<EncodableValue> values = {
      EncodableValue(nan), EncodableValue(-nan), EncodableValue(std::nan("7")),
      EncodableValue(-inf), EncodableValue(-1.0), EncodableValue(-0.0), EncodableValue(0.0),
      EncodableValue(1.0), EncodableValue(inf),
      EncodableValue(std::vector<double>{nan}), EncodableValue(std::vector<double>{nan, 1.0}),
      EncodableValue(std::vector<double>{1.0, nan}), EncodableValue(std::vector<double>{1.0}),
      EncodableValue(std::vector<double>{1.0, 2.0}), EncodableValue(std::vector<double>{-0.0}),
      EncodableValue(std::vector<double>{0.0}), EncodableValue(std::vector<float>{nanf}),
      EncodableValue(std::vector<float>{1.0f, nanf}), EncodableValue(std::vector<float>{1.0f}),
      EncodableValue(std::vector<float>{}), EncodableValue(EncodableList{EncodableValue(nan)}),
      EncodableValue(EncodableList{EncodableValue(1.0)}),
      EncodableValue(EncodableMap{{EncodableValue(nan), EncodableValue(1)}}),
      EncodableValue(EncodableMap{{EncodableValue(1.0), EncodableValue(nan)}}),
      EncodableValue(int32_t{1}), EncodableValue("a"), EncodableValue(),
  };
  for (const EncodableValue& a : values) {
    EXPECT_EQ(a, a);
    EXPECT_FALSE(a < a);
    for (const EncodableValue& b : values) {
      const int ways = (a < b) + (b < a) + (a == b);
      EXPECT_EQ(ways, 1) << &a - values.data() << " vs " << &b - values.data();
      EXPECT_EQ(a != b, a < b || b < a);
      EXPECT_EQ(a <= b, !(b < a));
      for (const EncodableValue& c : values) {
        if (a < b && b < c) {
          EXPECT_LT(a, c);
        }
        if (a == b && b == c) {
          EXPECT_EQ(a, c);
        }
      }
    }
  }
  // The documented places of NaN and zero.
  EXPECT_EQ(EncodableValue(nan), EncodableValue(-nan));
  EXPECT_LT(EncodableValue(inf), EncodableValue(nan));
  EXPECT_EQ(EncodableValue(-0.0), EncodableValue(0.0));
  EXPECT_LT(EncodableValue(std::vector<float>{1.0f}), EncodableValue(std::vector<float>{nanf}));
  EXPECT_LT(EncodableValue(std::vector<double>{1.0}), EncodableValue(std::vector<double>{1.0, nan}));
}

// Strings order byte by byte as unsigned bytes, a prefix first, whether they
// differ in their first byte or later.
TEST(EncodableValueTest, StringsOrderByUnsignedBytes) {
  const std::vector<EncodableValue> ascending = {
      EncodableValue(""),     EncodableValue("A"),        EncodableValue("Z"),
      EncodableValue("a"),    EncodableValue("ab"),       EncodableValue("a\x7f"),
      EncodableValue("a\x80"), EncodableValue("b"),        EncodableValue("\x7f"),
      EncodableValue("\xc3\xa9"), EncodableValue("\xc3\xa9x"), EncodableValue("\xff"),
  };
  for (size_t i = 0; i < ascending.size(); ++i) {
    EXPECT_EQ(ascending[i], EncodableValue(std::get<std::string>(ascending[i])));
    for (size_t j = i + 1; j < ascending.size(); ++j) {
      EXPECT_LT(ascending[i], ascending[j]) << i << " vs " << j;
      EXPECT_FALSE(ascending[j] < ascending[i]) << j << " vs " << i;
      EXPECT_NE(ascending[i], ascending[j]) << i << " vs " << j;
    }
  }
}

TEST(EncodableValueTest, MapKeyedByNaNListsKeepsOneEntryPerKey) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EncodableMap map;
  map[EncodableValue(std::vector<double>{2.0})] = EncodableValue(1);
  map[EncodableValue(std::vector<double>{nan, 1.0})] = EncodableValue(2);
  map[EncodableValue(std::vector<double>{1.0})] = EncodableValue(3);
  map[EncodableValue(std::vector<double>{nan, 1.0})] = EncodableValue(4);
  map[EncodableValue(std::vector<double>{nan})] = EncodableValue(5);
  ASSERT_EQ(map.size(), 4u);
  std::vector<int32_t> order;
  for (const auto& entry : map) order.push_back(std::get<int32_t>(entry.second));
  EXPECT_EQ(order, (std::vector<int32_t>{3, 1, 5, 4}));
}

// A custom type that nests values, with a three-way Compare that counts its
// calls.
struct Nesting {
  EncodableValue inner;
  static int calls;
  static int Compare(const Nesting& a, const Nesting& b) {
    ++calls;
    return internal::CompareEncodableValues(a.inner, b.inner);
  }
  // Found by the wrapper's ordering check only, which the compiler does not
  // count as a use.
  [[maybe_unused]] friend bool operator<(const Nesting& a, const Nesting& b) {
    return Compare(a, b) < 0;
  }
};
int Nesting::calls = 0;

// Equal values nested 20 deep are compared once per level (comparing each way
// at every level would take 2^20 and more calls).
TEST(EncodableValueTest, NestedCustomValuesCompareOncePerLevel) {
  constexpr int kDepth = 20;
  EncodableValue a(int32_t{1});
  EncodableValue b(int32_t{1});
  for (int i = 0; i < kDepth; ++i) {
    a = EncodableValue(CustomEncodableValue(Nesting{a}));
    b = EncodableValue(CustomEncodableValue(Nesting{b}));
  }
  Nesting::calls = 0;
  EXPECT_EQ(a, b);
  EXPECT_EQ(Nesting::calls, kDepth);
  Nesting::calls = 0;
  EXPECT_FALSE(a < b);
  EXPECT_EQ(Nesting::calls, kDepth);
}

TEST(EncodableValueTest, CustomValueGivesBackTheHeldValue) {
  const CustomEncodableValue value(Opaque{42});
  EXPECT_EQ(value.type(), typeid(Opaque));
  ASSERT_NE(value.get_if<Opaque>(), nullptr);
  EXPECT_EQ(value.get_if<Opaque>()->n, 42);
  EXPECT_EQ(value.get_if<Comparable>(), nullptr);
  EXPECT_EQ(std::any_cast<Opaque>(static_cast<const std::any&>(value)).n, 42);
}

}  // namespace
}  // namespace flutter
