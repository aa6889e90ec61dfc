/*
 * Checks the demo's text output by giving FromHex and DescribeExchange hand-written channel bytes
 * and comparing whole strings, so wording, indentation and line feeds all count. Messages are
 * spelled in hex and turned into bytes by the helper below, which itself relies on FromHex. The
 * heartbeat test instead builds a real FlatBuffer with the generated code and passes its raw bytes
 * as the file content.
 */
#include "demo/demo_describe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "nimbus/app/heartbeat/heartbeat_file_generated.h"

namespace kinly_demo {
namespace {

// A bad literal is reported without stopping the test, which then goes on with an empty message.
std::vector<uint8_t> Bytes(const std::string& hex) {
  const auto bytes = FromHex(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes.value_or(std::vector<uint8_t>());
}

TEST(DemoDescribeTest, FromHexAcceptsDigitPairsAndTheEmptyMark) {
  EXPECT_EQ(FromHex("-"), std::vector<uint8_t>());
  EXPECT_EQ(FromHex("0A0bff"), (std::vector<uint8_t>{0x0a, 0x0b, 0xff}));
  // The empty string is refused because "-" is the one spelling of an empty message, so a missing
  // word can't pass for one.
  for (const char* bad : {"", "0", "0g", "- ", "0x00"}) {
    EXPECT_FALSE(FromHex(bad).has_value()) << bad;
  }
}

TEST(DemoDescribeTest, DescribesRequestsAndReplies) {
  constexpr char kCore[] = "dev.flutter.pigeon.NimbusCoreHostApi.initializeCore";
  constexpr char kApp[] = "dev.flutter.pigeon.NimbusCoreHostApi.initializeApp";
  // ["a", options(k, i, s, p, ..., storage_bucket "b")]
  const std::string options =
      "0c0e" "07016b" "070169" "070173" "070170" "00" "00" "070162" "00000000000000";
  // Here 0c04 opens a list of four: the name "a", the options, a null (00) and an empty map
  // (0d00). The options are a list of 14 (0e): four strings, two nulls, "b", then seven nulls. The
  // count must match the values that follow, or decoding fails.
  const std::string record = "81" "0c04" "070161" + options + "00" "0d00";
  // A success reply wraps its result in a list of one, so this is one element holding an empty
  // list.
  const std::vector<uint8_t> empty_list = Bytes("0c010c00");
  const std::vector<uint8_t> one_app = Bytes("0c01" + record);
  const std::vector<uint8_t> listed = Bytes("0c01" "0c01" + record);
  // Three elements make an error reply: code "c", message "mm" and null details. The next one has
  // "Error" as its second element and is expected to print as a failure without that text.
  const std::vector<uint8_t> error = Bytes("0c03" "070163" "07026d6d" "00");
  const std::vector<uint8_t> failure = Bytes("0c03" "070166" "07054572726f72" "00");
  const std::vector<uint8_t> nothing;
  const std::string app_lines =
      "    app \"a\"\n"
      "        api_key: \"k\"\n"
      "        app_id: \"i\"\n"
      "        messaging_sender_id: \"s\"\n"
      "        project_id: \"p\"\n"
      "        storage_bucket: \"b\"\n";
  // The reply pointer tells two cases apart: null means no reply was logged, while a pointer to an
  // empty vector means an empty reply arrived.
  const struct {
    const char* channel;
    std::string request;
    const std::vector<uint8_t>* reply;
    std::string expected;
  } kCases[] = {
      {kCore, "-", &empty_list,
       "Dart side -> initializeCore()\n  bridge answers: success, no Nimbus apps\n"},
      {kApp, "0c02070161" "80" + options, &one_app,
       "Dart side -> initializeApp(\"a\", options)\n"
       "    api_key: \"k\"\n"
       "    app_id: \"i\"\n"
       "    messaging_sender_id: \"s\"\n"
       "    project_id: \"p\"\n"
       "    storage_bucket: \"b\"\n"
       "  bridge answers: success:\n" + app_lines},
      {kCore, "00", &listed,
       "Dart side -> initializeCore(null)\n  bridge answers: success, 1 app:\n" + app_lines},
      {kCore, "-", &error, "Dart side -> initializeCore()\n  bridge answers: error c\n    mm\n"},
      {kCore, "-", &failure, "Dart side -> initializeCore()\n  bridge answers: failure: f\n"},
      {kApp, "0c02070161" "80070178", &nothing,
       "Dart side -> initializeApp(undecodable bytes)\n"
       "  bridge answers: an empty reply (the message could not be decoded)\n"},
      {kCore, "-", nullptr, "Dart side -> initializeCore()\n  bridge answers: nothing\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DescribeExchange(c.channel, Bytes(c.request), c.reply), c.expected) << c.request;
  }
}

TEST(DemoDescribeTest, DescribesHeartbeatFiles) {
  flatbuffers::FlatBufferBuilder builder;
  const auto dates = builder.CreateVectorOfStrings({"2026-01-01", "2026-01-02"});
  // FlatBuffers can't nest construction, so strings and vectors must be finished before the table
  // that refers to them is started.
  const auto entry =
      nimbus::heartbeat::fbs::CreateAgentDates(builder, builder.CreateString("ua/1"), dates);
  const std::vector<flatbuffers::Offset<nimbus::heartbeat::fbs::AgentDates>> list = {entry};
  const auto entries = builder.CreateVector(list);
  builder.Finish(nimbus::heartbeat::fbs::CreateHeartbeatFile(
      builder, builder.CreateString("2026-01-02"), entries));
  // The size is passed explicitly because the buffer holds zero bytes, which would cut a C string
  // short.
  const std::string file(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                         builder.GetSize());

  EXPECT_EQ(DescribeHeartbeatFile(file),
            "  last heartbeat: 2026-01-02\n  user agent: ua/1\n    days: 2026-01-01 2026-01-02\n");
  // An empty file counts as a valid state, distinct from bytes that fail to decode.
  EXPECT_EQ(DescribeHeartbeatFile(""), "  (empty: no heartbeat recorded yet)\n");
  EXPECT_EQ(DescribeHeartbeatFile("not a buffer"), "  (not a heartbeat file)\n");
}

}  // namespace
}  // namespace kinly_demo
