#include "flutter/encodable_value.h"

#include <gtest/gtest.h>

#include <string>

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
