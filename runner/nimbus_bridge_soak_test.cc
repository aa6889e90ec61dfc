// A soak of the core bridge through kinly.exe: the scripted Dart side sends
// 5,000 mixed messages (valid, malformed, truncated, oversized, deeply
// nested; the stream of the native soak) over the six channels. Every one
// must be answered exactly once, in order, with a well-formed reply, and
// kinly.exe must close normally.

#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench/bridge_soak_messages.h"
#include "flutter/engine/hex.h"
#include "testing/child_process.h"
#include "testing/scripted_dart_side.h"

namespace {

using kinly::soak::SoakKind;
using kinly::soak::SoakMessage;
using kinly::soak::SoakMessageSource;
using kinly::test_support::ChildResult;
using kinly::test_support::ScriptedDartSide;

constexpr int kMessages = 5000;

// What is wrong with the reply `text` (what follows "reply <channel> ") to
// a message of `kind`; empty when nothing is.
std::string ReplyFault(const std::string& channel, SoakKind kind, const std::string& text) {
  if (text == "none") return "no handler";
  std::vector<uint8_t> bytes;
  if (text != "-" && !flutter_standin::ParseHex(text, &bytes)) return "reply is not hex";
  return kinly::soak::SoakReplyFault(channel, kind, bytes);
}

TEST(NimbusBridgeSoakTest, EveryMessageThroughKinlyIsAnsweredOnce) {
  SoakMessageSource source(20261215);
  std::vector<std::string> channels;
  std::vector<SoakKind> kinds;
  std::string script;
  for (int i = 0; i < kMessages; ++i) {
    const SoakMessage message = source.Next();
    channels.push_back(message.channel);
    kinds.push_back(message.kind);
    const std::string hex = message.bytes.empty()
                                ? std::string("-")
                                : flutter_standin::ToHex(message.bytes.data(), message.bytes.size());
    script += "send " + message.channel + " " + hex + "\n";
  }
  script += "quit\n";
  ScriptedDartSide dart;
  const std::wstring directory = kinly::test_support::ExecutableDirectory();
  const ChildResult result = dart.Run(directory + L"\\kinly.exe", L"", directory, script);
  ASSERT_TRUE(result.started && result.finished);
  EXPECT_EQ(result.exit_code, 0u);

  std::istringstream log(dart.Log());
  std::string line;
  int index = 0;
  int failures = 0;
  while (std::getline(log, line)) {
    if (index == kMessages) {
      EXPECT_EQ(line, "quit");
      ++index;
      continue;
    }
    ASSERT_LT(index, kMessages) << "unexpected line: " << line.substr(0, 200);
    const std::string prefix = "reply " + channels[index] + " ";
    std::string fault = "not its reply";
    if (line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size()) {
      fault = ReplyFault(channels[index], kinds[index], line.substr(prefix.size()));
    }
    if (!fault.empty() && failures++ < 5) {
      ADD_FAILURE() << "message " << index << " on " << channels[index] << ": " << fault
                    << "; got: " << line.substr(0, 200);
    }
    ++index;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(index, kMessages + 1) << "result lines for " << index << " of " << kMessages
                                  << " messages and the quit";
}

}  // namespace
