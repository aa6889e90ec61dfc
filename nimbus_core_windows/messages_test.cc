/*
 * Pins the wire form of both message records, the lenient decoding of malformed lists, and the
 * value and error sides of the result holder. Encoding is checked against lists written out by
 * hand, and decoding against records built through constructors and setters, so neither direction
 * is judged only by the other. The decoding tables run through one loop each, and a row's name
 * appears in the failure output.
 */
#include "nimbus_core_windows/messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nimbus_core_windows {
namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Every field gets a different text, so two fields swapped in encoding or decoding cannot go
// unnoticed.
PigeonNimbusOptions AllFieldsSet() {
  PigeonNimbusOptions o("key", "app", "sender", "project");
  o.set_extra_4("e4");
  o.set_database_url("db");
  o.set_storage_bucket("bucket");
  o.set_extra_7("e7");
  o.set_tracking_id("track");
  o.set_extra_9("e9");
  o.set_extra_10("e10");
  o.set_extra_11("e11");
  o.set_extra_12("e12");
  o.set_extra_13("e13");
  return o;
}

TEST(PigeonNimbusOptionsTest, RequiredOnlyEncodesFourteenElementsWithNullOptionals) {
  const EncodableList list = PigeonNimbusOptions("k", "a", "s", "p").ToEncodableList();
  // Comparing whole lists checks the length too: four texts and ten nulls make the fourteen
  // positions.
  const EncodableList expected = {"k", "a", "s", "p", EncodableValue(), EncodableValue(),
                                  EncodableValue(), EncodableValue(), EncodableValue(),
                                  EncodableValue(), EncodableValue(), EncodableValue(),
                                  EncodableValue(), EncodableValue()};
  EXPECT_EQ(list, expected);
}

TEST(PigeonNimbusOptionsTest, EveryFieldAtItsPosition) {
  const EncodableList list = AllFieldsSet().ToEncodableList();
  const EncodableList expected = {"key", "app", "sender", "project", "e4",  "db",  "bucket",
                                  "e7",  "track", "e9",   "e10",     "e11", "e12", "e13"};
  EXPECT_EQ(list, expected);
  // The round trip alone would also pass if both directions swapped the same two fields, so the
  // written-out list above is compared first.
  EXPECT_EQ(PigeonNimbusOptions::FromEncodableList(list), AllFieldsSet());
}

// Each row: a list as the Dart side might send it, and the options it decodes to.
struct OptionsDecodeCase {
  const char* name;
  EncodableList list;
  PigeonNimbusOptions expected;
};

// Changes and returns its own copy, which lets a table row build its expected options in one
// expression.
PigeonNimbusOptions WithDatabaseUrl(PigeonNimbusOptions o, std::string url) {
  o.set_database_url(std::move(url));
  return o;
}

TEST(PigeonNimbusOptionsTest, DecodesOnlyElementsOfTheFieldsType) {
  const EncodableValue null;
  // A rejected element must not disturb its neighbours: in the first row the 5 leaves `api_key`
  // empty while "a", "s" and "p" still reach positions 1 to 3. In the optional rows the null at
  // position 4 is a placeholder that puts the next element at 5, the place of `database_url`. The
  // last row keeps an empty text distinct from an absent one.
  const OptionsDecodeCase cases[] = {
      {"integer api_key", {5, "a", "s", "p"}, PigeonNimbusOptions("", "a", "s", "p")},
      {"null required fields", {null, null, "s", null}, PigeonNimbusOptions("", "", "s", "")},
      {"bool and list required", {true, EncodableList{"x"}, "s", "p"},
       PigeonNimbusOptions("", "", "s", "p")},
      {"empty list", {}, PigeonNimbusOptions()},
      {"short list", {"k", "a"}, PigeonNimbusOptions("k", "a", "", "")},
      {"optional string taken", {"k", "a", "s", "p", null, "db"},
       WithDatabaseUrl(PigeonNimbusOptions("k", "a", "s", "p"), "db")},
      {"optional integer absent", {"k", "a", "s", "p", null, 7},
       PigeonNimbusOptions("k", "a", "s", "p")},
      {"empty optional string is present",
       {"k", "a", "s", "p", null, ""},
       WithDatabaseUrl(PigeonNimbusOptions("k", "a", "s", "p"), "")},
  };
  for (const OptionsDecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PigeonNimbusOptions::FromEncodableList(c.list), c.expected);
  }
}

TEST(PigeonNimbusOptionsTest, ElementsBeyondFourteenAreIgnored) {
  EncodableList list = AllFieldsSet().ToEncodableList();
  // Lands at index 14, one past the last position the decoder reads, 13.
  list.push_back("fifteenth");
  EXPECT_EQ(PigeonNimbusOptions::FromEncodableList(list), AllFieldsSet());
}

TEST(PigeonNimbusOptionsTest, OptionalFieldsAreTakenOnlyAtTheirOwnPosition) {
  // A string at each optional position, one at a time: exactly that field is set.
  for (size_t position = 4; position < PigeonNimbusOptions::kFieldCount; ++position) {
    SCOPED_TRACE(position);
    // Starts as fourteen null values, so the text set next is the only element that can be taken.
    EncodableList list(PigeonNimbusOptions::kFieldCount);
    list[position] = "v";
    const EncodableList round_trip =
        PigeonNimbusOptions::FromEncodableList(list).ToEncodableList();
    EncodableList expected(PigeonNimbusOptions::kFieldCount);
    // The required fields went in as null but come back as empty strings, because they have no
    // absent state. The optional ones return as null, except the one under test.
    for (size_t i = 0; i < 4; ++i) expected[i] = "";
    expected[position] = "v";
    EXPECT_EQ(round_trip, expected);
  }
}

TEST(PigeonInitializeResponseTest, EncodesFourElementsWithPlainOptionsList) {
  const PigeonInitializeResponse response("app", PigeonNimbusOptions("k", "a", "s", "p"));
  const EncodableList list = response.ToEncodableList();
  // Stops the test on a wrong size, since the indexing below would otherwise read past the end.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], EncodableValue("app"));
  // The options are a plain list here, never a custom value.
  EXPECT_EQ(list[1], EncodableValue(PigeonNimbusOptions("k", "a", "s", "p").ToEncodableList()));
  EXPECT_TRUE(list[2].IsNull());
  EXPECT_EQ(list[3], EncodableValue(EncodableMap()));
}

TEST(PigeonInitializeResponseTest, RoundTripKeepsEveryField) {
  PigeonInitializeResponse response("app", AllFieldsSet());
  // Uses false because it must survive as a present value; code that tested the flag's value
  // instead of its presence would send null.
  response.set_flag(false);
  response.set_extra_values(EncodableMap{{EncodableValue("k"), EncodableValue(int32_t{1})}});
  EXPECT_EQ(PigeonInitializeResponse::FromEncodableList(response.ToEncodableList()), response);
}

// One row: a list as received, and the response it must decode to. `name` labels the row in
// failures.
struct ResponseDecodeCase {
  const char* name;
  EncodableList list;
  PigeonInitializeResponse expected;
};

TEST(PigeonInitializeResponseTest, DecodesOnlyElementsOfTheFieldsType) {
  const EncodableValue null;
  const EncodableList options = PigeonNimbusOptions("k", "a", "s", "p").ToEncodableList();
  const EncodableMap map{{EncodableValue(int32_t{1}), EncodableValue("one")}};
  // The expected record of the "all set" row, built through setters because the constructor takes
  // only name and options.
  PigeonInitializeResponse flagged("n", PigeonNimbusOptions("k", "a", "s", "p"));
  flagged.set_flag(true);
  flagged.set_extra_values(map);
  // The custom value row holds the right options but not as a list, so they are dropped and the
  // defaults remain. The "integer name" row is also short: its options at position 1 are still
  // taken, while the missing positions 2 and 3 leave the flag absent and the map empty.
  const ResponseDecodeCase cases[] = {
      {"null options", {"n", null, null, EncodableMap()}, PigeonInitializeResponse("n", {})},
      {"integer flag", {"n", options, int32_t{1}, EncodableMap()},
       PigeonInitializeResponse("n", PigeonNimbusOptions("k", "a", "s", "p"))},
      {"all set", {"n", options, true, map}, flagged},
      {"options as custom value",
       {"n", CustomEncodableValue(PigeonNimbusOptions("k", "a", "s", "p")), null, null},
       PigeonInitializeResponse("n", {})},
      {"list instead of map", {"n", options, null, EncodableList{"x"}},
       PigeonInitializeResponse("n", PigeonNimbusOptions("k", "a", "s", "p"))},
      {"integer name", {7, options}, PigeonInitializeResponse("", PigeonNimbusOptions("k", "a", "s", "p"))},
      {"empty list", {}, PigeonInitializeResponse()},
  };
  for (const ResponseDecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PigeonInitializeResponse::FromEncodableList(c.list), c.expected);
  }
}

TEST(ErrorOrTest, HoldsValueOrError) {
  ErrorOr<std::string> value(std::string("v"));
  // Must stop the test on failure, because value() dereferences a pointer that is null when an
  // error is held.
  ASSERT_FALSE(value.has_error());
  EXPECT_EQ(value.value(), "v");
  // TakeValue() can be called only on an rvalue, hence the std::move. It comes last because it
  // moves the text out of the holder.
  EXPECT_EQ(std::move(value).TakeValue(), "v");

  ErrorOr<std::string> error(FlutterError("code", "message", EncodableValue(int32_t{3})));
  ASSERT_TRUE(error.has_error());
  EXPECT_EQ(error.error().code(), "code");
  EXPECT_EQ(error.error().message(), "message");
  EXPECT_EQ(error.error().details(), EncodableValue(int32_t{3}));
  // The one-argument constructor leaves the details default-constructed, which is the null value.
  EXPECT_TRUE(FlutterError("c").details().IsNull());
}

}  // namespace
}  // namespace nimbus_core_windows
