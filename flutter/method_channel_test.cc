/*
 * Checks MethodChannel both at the byte level and from the caller's side. Some tests deliver
 * encoded calls through an in-process messenger and compare the reply bytes that the handler's
 * answer produces. Others call InvokeMethod, which comes back through the same messenger to the
 * handler on the same channel, and record the decoded answer. Results are inspected right after
 * the call returns, so the tests rely on the messenger running handlers synchronously.
 */
#include "flutter/method_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_checker.h"

#include "flutter/method_result_functions.h"
#include "flutter/standard_method_codec.h"
#include "testing/in_process_messenger.h"

namespace flutter {
namespace {

using Bytes = std::vector<uint8_t>;
using kinly::test_support::InProcessMessenger;

// The expected diagnostics below spell this name out, so a new name must be changed there too.
constexpr char kChannel[] = "test/methods";

// "m" called with the argument true.
const Bytes kCallM = {7, 1, 'm', 1};

class MethodChannelTest : public ::testing::Test {
 protected:
  InProcessMessenger messenger_;
  // Built with a pointer to messenger_, so it is declared after it and destroyed before it.
  MethodChannel<> channel_{&messenger_, kChannel, &StandardMethodCodec::GetInstance()};
};

TEST_F(MethodChannelTest, HandlerAnswersAreSentAsEnvelopes) {
  struct Case {
    const char* name;
    std::function<void(MethodResult<>*)> answer;
    // An empty reply stands for not implemented; it is still one reply, not the absence of one.
    Bytes reply;
  };
  const EncodableValue details(int32_t{3});
  // First byte 0 is success and 1 is error. Values follow as type, size and content: 7, 2, 'o',
  // 'k' is the string ok. In the full error, the last five bytes are the details: type 3 (int32),
  // then 3, 0, 0, 0, the number 3 in little-endian order. A missing message or missing details
  // take one 0 byte (null) each.
  const Case cases[] = {
      {"success", [](MethodResult<>* r) { r->Success(EncodableValue("ok")); },
       {0, 7, 2, 'o', 'k'}},
      {"success without a value", [](MethodResult<>* r) { r->Success(); }, {0, 0}},
      {"error", [&](MethodResult<>* r) { r->Error("bad", "why", details); },
       {1, 7, 3, 'b', 'a', 'd', 7, 3, 'w', 'h', 'y', 3, 3, 0, 0, 0}},
      {"error with code only", [](MethodResult<>* r) { r->Error("bad"); },
       {1, 7, 3, 'b', 'a', 'd', 0, 0}},
      {"not implemented", [](MethodResult<>* r) { r->NotImplemented(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string method;
    EncodableValue arguments;
    channel_.SetMethodCallHandler(
        [&](const MethodCall<>& call, std::unique_ptr<MethodResult<>> result) {
          method = call.method_name();
          arguments = *call.arguments();
          c.answer(result.get());
        });
    auto delivery = messenger_.Deliver(kChannel, kCallM);
    EXPECT_EQ(method, "m");
    EXPECT_EQ(arguments, EncodableValue(true));
    // Comparing the whole list also proves that one reply was sent, not several.
    EXPECT_EQ(delivery->replies, (std::vector<Bytes>{c.reply}));
  }
}

TEST_F(MethodChannelTest, UndecodableCallIsNotImplementedWithDiagnostic) {
  int calls = 0;
  channel_.SetMethodCallHandler(
      [&](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) {
        ++calls;
        result->Success();
      });
  // An int32 where the method name must be a string, a string that claims 5 bytes but has 1, and
  // an empty message.
  const Bytes bad_calls[] = {{3, 1, 0, 0, 0, 0}, {7, 5, 'm'}, {}};
  for (const Bytes& bad : bad_calls) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    ::testing::internal::CaptureStderr();
    auto delivery = messenger_.Deliver(kChannel, bad);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to construct method call from message on channel test/methods\n");
    EXPECT_EQ(delivery->replies, (std::vector<Bytes>{Bytes{}}));
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(MethodChannelTest, OnlyTheFirstAnswerIsSent) {
  channel_.SetMethodCallHandler(
      [&](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) {
        // The int32 1 becomes 3, 1, 0, 0, 0 after the success byte; the two later answers add one
        // diagnostic line apiece and no reply.
        result->Success(EncodableValue(int32_t{1}));
        result->Error("late");
        result->NotImplemented();
      });
  ::testing::internal::CaptureStderr();
  auto delivery = messenger_.Deliver(kChannel, kCallM);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Response can be set only once. Ignoring duplicate response.\n"
            "Error: Response can be set only once. Ignoring duplicate response.\n");
  EXPECT_EQ(delivery->replies, (std::vector<Bytes>{{0, 3, 1, 0, 0, 0}}));
}

TEST_F(MethodChannelTest, ResultKeptPastTheHandlerAnswersLater) {
  std::unique_ptr<MethodResult<>> kept;
  channel_.SetMethodCallHandler(
      [&](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) { kept = std::move(result); });
  auto delivery = messenger_.Deliver(kChannel, kCallM);
  EXPECT_TRUE(delivery->replies.empty());
  // Answering after Deliver has returned still adds to the same delivery's list, which was empty
  // until now.
  kept->Success();
  EXPECT_EQ(delivery->replies, (std::vector<Bytes>{{0, 0}}));
}

TEST_F(MethodChannelTest, UnencodableResultBecomesAnErrorEnvelope) {
  channel_.SetMethodCallHandler(
      [&](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) {
        // A custom value has no byte form in the standard codec, so the success envelope cannot be
        // built and the caller gets an error in its place.
        result->Success(EncodableValue(CustomEncodableValue(1)));
      });
  ::testing::internal::CaptureStderr();
  auto delivery = messenger_.Deliver(kChannel, kCallM);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Unable to encode result on channel test/methods\n");
  ASSERT_EQ(delivery->replies.size(), 1u);
  std::vector<std::string> answers;
  // Only the error callback is given, so an entry in answers means the envelope decoded as an
  // error.
  MethodResultFunctions<> decoder(
      nullptr,
      [&](const std::string& code, const std::string& message, const EncodableValue*) {
        answers.push_back(code + ": " + message);
      },
      nullptr);
  const Bytes& reply = delivery->replies[0];
  ASSERT_TRUE(StandardMethodCodec::GetInstance().DecodeAndProcessResponseEnvelope(
      reply.data(), reply.size(), &decoder));
  EXPECT_EQ(answers, std::vector<std::string>{"encoding_error: Unable to encode the result"});
}

TEST_F(MethodChannelTest, InvokeMethodDeliversEachKindOfAnswer) {
  std::vector<std::string> answers;
  auto recorder = [&]() {
    return std::make_unique<MethodResultFunctions<>>(
        [&](const EncodableValue* result) {
          // A null result is recorded without a suffix; a non-null one must hold a string, or
          // std::get throws.
          answers.push_back(result ? "success " + std::get<std::string>(*result) : "success");
        },
        [&](const std::string& code, const std::string& message, const EncodableValue*) {
          answers.push_back("error " + code + " " + message);
        },
        [&]() { answers.push_back("not implemented"); });
  };

  // No handler on the other side: not implemented.
  channel_.InvokeMethod("m", nullptr, recorder());
  // The other side answers per method name.
  channel_.SetMethodCallHandler(
      [&](const MethodCall<>& call, std::unique_ptr<MethodResult<>> result) {
        if (call.method_name() == "echo") {
          result->Success(*call.arguments());
        } else if (call.method_name() == "fail") {
          result->Error("E", "failed");
        } else {
          result->NotImplemented();
        }
      });
  channel_.InvokeMethod("echo", std::make_unique<EncodableValue>("hi"), recorder());
  channel_.InvokeMethod("fail", nullptr, recorder());
  channel_.InvokeMethod("other", nullptr, recorder());
  // Without a result the call is still delivered.
  channel_.InvokeMethod("echo", std::make_unique<EncodableValue>("x"));

  // Five calls give four entries: the last one had no result to record into.
  EXPECT_EQ(answers, (std::vector<std::string>{"not implemented", "success hi", "error E failed",
                                               "not implemented"}));
}

TEST_F(MethodChannelTest, InvokeMethodReportsAnUndecodableAnswer) {
  // Set on the messenger itself, so the reply bytes bypass the channel's own encoding. The first
  // byte, 9, is neither 0 nor 1, so no envelope can be read from it.
  messenger_.SetMessageHandler(kChannel, [](const uint8_t*, size_t, const BinaryReply& reply) {
    const uint8_t garbage[] = {9, 9, 9};
    reply(garbage, sizeof(garbage));
  });
  std::vector<std::string> codes;
  channel_.InvokeMethod("m", nullptr,
                        std::make_unique<MethodResultFunctions<>>(
                            nullptr,
                            [&](const std::string& code, const std::string&,
                                const EncodableValue*) { codes.push_back(code); },
                            nullptr));
  EXPECT_EQ(codes, std::vector<std::string>{"invalid_envelope"});
}

// A channel, and a result it handed out, belong to the thread that made them:
// used from another thread, each aborts at its own check (in this header,
// before the messenger is reached).
using MethodChannelDeathTest = MethodChannelTest;

TEST_F(MethodChannelDeathTest, UseFromAnotherThreadAborts) {
  if (!KINLY_DCHECK_IS_ON()) GTEST_SKIP() << "thread checks are off in this build";
  // This style runs the test binary again for the child process instead of only forking, which
  // suits a statement that starts a thread.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  std::unique_ptr<MethodResult<>> kept;
  channel_.SetMethodCallHandler(
      [&](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) { kept = std::move(result); });
  messenger_.Deliver(kChannel, kCallM);
  ASSERT_NE(kept, nullptr);
  struct Case {
    const char* name;
    std::function<void()> use;
  };
  // Order matters to the last loop: clearing the handler first keeps the invoked method from
  // reaching it and replacing kept with a new result.
  const Case cases[] = {
      {"set the handler", [&] { channel_.SetMethodCallHandler(nullptr); }},
      {"invoke a method", [&] { channel_.InvokeMethod("m", nullptr); }},
      {"answer a kept result", [&] { kept->Success(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The thread starts and aborts inside the child process, so channel_ and kept are unchanged
    // here and kept is still unanswered for the loop below.
    EXPECT_DEATH(std::thread(c.use).join(),
                 "method_channel\\.h:.*: called on thread .*, but the object belongs to thread");
  }
  // The same calls on the channel's own thread go through.
  for (const Case& c : cases) c.use();
}

}  // namespace
}  // namespace flutter
