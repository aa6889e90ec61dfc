/*
 * Compares method calls and envelopes with hand-written bytes, then feeds malformed input to the
 * decoders. Responses are delivered to a callback object, so Recorder turns each callback into
 * text and the table can state the expected answer as a string. An undecodable response must
 * return false and leave the recording empty.
 */
#include "flutter/standard_method_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/method_result_functions.h"

namespace flutter {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(StandardMethodCodecTest, EncodesAndDecodesMethodCalls) {
  struct Case {
    const char* name;
    std::string method;
    // Owning the arguments makes the struct movable but not copyable, so the loop takes each case
    // by non-const reference and moves them out.
    std::unique_ptr<EncodableValue> arguments;
    Bytes bytes;
  };
  Case cases[] = {
      {"with arguments", "foo", std::make_unique<EncodableValue>(int32_t{1}),
       {7, 3, 'f', 'o', 'o', 3, 1, 0, 0, 0}},
      {"without arguments", "foo", nullptr, {7, 3, 'f', 'o', 'o', 0}},
      // The double's padding counts from the start of the call.
      {"double argument", "m", std::make_unique<EncodableValue>(0.5),
       {7, 1, 'm', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xe0, 0x3f}},
  };
  const StandardMethodCodec& codec = StandardMethodCodec::GetInstance();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied before the next line moves the arguments away. A call without arguments is expected
    // to decode to a null value.
    const EncodableValue expected_arguments = c.arguments ? *c.arguments : EncodableValue();
    MethodCall<> call(c.method, std::move(c.arguments));
    auto encoded = codec.EncodeMethodCall(call);
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(*encoded, c.bytes);
    auto decoded = codec.DecodeMethodCall(c.bytes);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->method_name(), c.method);
    // The pointer is set even for the call that had no arguments: the null on the wire becomes an
    // EncodableValue holding null.
    ASSERT_NE(decoded->arguments(), nullptr);
    EXPECT_EQ(*decoded->arguments(), expected_arguments);
  }
}

TEST(StandardMethodCodecTest, RejectsMalformedMethodCalls) {
  // In {7, 1, 'f', 0, 0} the name and a null argument are complete and the last byte is left over.
  // In {7, 1, 'f', 12, 5, 0} the list announces five elements and holds one.
  const Bytes cases[] = {
      {},                                 // nothing
      {7, 3, 'f', 'o', 'o'},              // no arguments value
      {3, 1, 0, 0, 0, 0},                 // name is not a string
      {0, 0},                             // name is null
      {7, 9, 'f', 'o', 'o'},              // name longer than the message
      {7, 1, 'f', 0, 0},                  // trailing byte
      {7, 1, 'f', 12, 5, 0},              // truncated arguments
  };
  const StandardMethodCodec& codec = StandardMethodCodec::GetInstance();
  // The cases have no names, so the bytes themselves identify a failing one.
  for (const Bytes& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(codec.DecodeMethodCall(bytes), nullptr);
  }
}

TEST(StandardMethodCodecTest, EncodesEnvelopes) {
  const StandardMethodCodec& codec = StandardMethodCodec::GetInstance();
  const EncodableValue ok("ok");
  const EncodableValue details(int32_t{1});
  const EncodableValue one(1.0);
  struct Case {
    const char* name;
    std::unique_ptr<std::vector<uint8_t>> encoded;
    Bytes bytes;
  };
  // The envelopes are encoded while the table is built, so the values they point to must be
  // declared above it. For the double, the envelope and type bytes take offsets 0 and 1, and six
  // zeros bring the value to offset 8.
  Case cases[] = {
      {"success", codec.EncodeSuccessEnvelope(&ok), {0, 7, 2, 'o', 'k'}},
      {"success without a result", codec.EncodeSuccessEnvelope(), {0, 0}},
      {"success with a double padded from the envelope's start", codec.EncodeSuccessEnvelope(&one),
       {0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {"error", codec.EncodeErrorEnvelope("E", "msg", &details),
       {1, 7, 1, 'E', 7, 3, 'm', 's', 'g', 3, 1, 0, 0, 0}},
      {"error without message or details", codec.EncodeErrorEnvelope("E"),
       {1, 7, 1, 'E', 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.encoded, nullptr);
    EXPECT_EQ(*c.encoded, c.bytes);
  }
}

// What a MethodResult received, as text, for table comparisons.
struct Recorded {
  std::vector<std::string> answers;
};

// The callbacks keep the raw pointer, so `recorded` must outlive the returned object. Values are
// noted by their variant index, enough to show which type arrived, and a null pointer gives
// "success()" or "-".
std::unique_ptr<MethodResult<>> Recorder(Recorded* recorded) {
  return std::make_unique<MethodResultFunctions<>>(
      [recorded](const EncodableValue* result) {
        recorded->answers.push_back(
            result == nullptr ? "success()"
                              : "success(" + std::to_string(result->index()) + ")");
      },
      [recorded](const std::string& code, const std::string& message,
                 const EncodableValue* details) {
        recorded->answers.push_back("error(" + code + "," + message + "," +
                                    (details ? std::to_string(details->index()) : "-") + ")");
      },
      [recorded]() { recorded->answers.push_back("not_implemented"); });
}

TEST(StandardMethodCodecTest, DecodesEnvelopes) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Both the expected return value and the switch between the two checks on the recorded
    // answers.
    bool valid;
    std::string answer;
  };
  // index 5 is std::string, 3 int64_t in EncodableValue.
  const Case cases[] = {
      {"success", {0, 7, 2, 'o', 'k'}, true, "success(5)"},
      {"success with null", {0, 0}, true, "success()"},
      {"error", {1, 7, 1, 'E', 7, 3, 'm', 's', 'g', 4, 1, 0, 0, 0, 0, 0, 0, 0}, true,
       "error(E,msg,3)"},
      {"error with null message and details", {1, 7, 1, 'E', 0, 0}, true, "error(E,,-)"},
      {"empty", {}, false, ""},
      {"unknown envelope kind", {2, 0}, false, ""},
      {"success without a value", {0}, false, ""},
      {"error code not a string", {1, 0, 0, 0}, false, ""},
      {"error message not a string", {1, 7, 1, 'E', 3, 1, 0, 0, 0, 0}, false, ""},
      {"error without details", {1, 7, 1, 'E', 0}, false, ""},
      {"trailing bytes", {0, 0, 0}, false, ""},
      {"truncated result", {0, 7, 9, 'x'}, false, ""},
  };
  const StandardMethodCodec& codec = StandardMethodCodec::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop and before `result`, so each case starts empty and the recording is
    // destroyed after the object that points to it.
    Recorded recorded;
    auto result = Recorder(&recorded);
    EXPECT_EQ(codec.DecodeAndProcessResponseEnvelope(c.bytes.data(), c.bytes.size(), result.get()),
              c.valid);
    if (c.valid) {
      // Comparing the whole vector also checks that the response was answered exactly once.
      EXPECT_EQ(recorded.answers, std::vector<std::string>{c.answer});
    } else {
      // A refused response must not have triggered a callback before its error was found, for
      // example when bytes trail a valid value.
      EXPECT_TRUE(recorded.answers.empty());
    }
  }
}

TEST(StandardMethodCodecTest, OneCodecPerSerializer) {
  // Has the same class as the default serializer but another address; it must still get its own
  // codec, so the lookup goes by object and not by type.
  static const StandardCodecSerializer other;
  EXPECT_EQ(&StandardMethodCodec::GetInstance(), &StandardMethodCodec::GetInstance());
  EXPECT_EQ(&StandardMethodCodec::GetInstance(&other), &StandardMethodCodec::GetInstance(&other));
  EXPECT_NE(&StandardMethodCodec::GetInstance(&other), &StandardMethodCodec::GetInstance());
  EXPECT_EQ(&StandardMethodCodec::GetInstance(&other).serializer(), &other);
}

}  // namespace
}  // namespace flutter
