/*
 * Tests the channel handlers of both host interfaces from the outside: encoded messages go into an
 * in-process messenger, and the encoded replies and the calls recorded by two fakes are compared
 * with the expected ones. The fixture binds the fakes to the channels before each test, and a
 * Behaviour value decides whether a fake succeeds, reports an error, throws or replies twice. The
 * tests cover argument checks, exact reply bytes, operation outcomes, undecodable messages,
 * handler removal and late replies.
 */
#include "nimbus_core_windows/host_api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flutter/standard_message_codec.h"
#include "nimbus_core_windows/bridge_test_support.h"
#include "nimbus_core_windows/channel_names.h"
#include "nimbus_core_windows/messages.h"
#include "testing/in_process_messenger.h"

namespace nimbus_core_windows {
namespace {

using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using kinly::test_support::InProcessMessenger;
using test_support::Bytes;
using test_support::Cat;
using test_support::CodecOf;
using test_support::IsCoreChannel;
using test_support::Str;

// Uses the codec that belongs to the channel, because the core channels know the custom tags and
// the app channels do not. If encoding fails, the test is marked as failed but continues with
// empty bytes instead of dereferencing null.
Bytes Encode(const std::string& channel, const EncodableValue& value) {
  std::unique_ptr<Bytes> bytes = CodecOf(channel).EncodeMessage(value);
  EXPECT_NE(bytes, nullptr) << "test value cannot be encoded";
  return bytes ? *bytes : Bytes();
}

// Spells the list out instead of calling WrapFailure, so a change to the shape built there shows
// up as a mismatch.
EncodableValue Failure(const std::string& text) {
  return EncodableList{text, "Error", EncodableValue()};
}

const EncodableValue kNullReply = EncodableList{EncodableValue()};

// Thrown by the fakes to stand for a failure that is not a std::exception.
struct NotAStdException {};

// What the fakes do when called: answer with success, answer with an error, or
// throw. `after_reply_throw` throws once the answer has been sent.
struct Behaviour {
  // The outcome tables below fill these fields by position, so their order matters: {std::nullopt,
  // nullptr, false, true} sets reply_twice and nothing else.
  std::optional<FlutterError> error;
  // An empty function means no throw. Holding a function rather than a flag lets each case choose
  // the type of the exception, including one not derived from std::exception.
  std::function<void()> throw_before_reply;
  bool throw_after_reply = false;
  bool reply_twice = false;
};

// Records every call as text and answers as `behaviour` says.
class FakeCoreApi : public NimbusCoreHostApi {
 public:
  void initializeApp(const std::string& app_name, const PigeonNimbusOptions& request,
                     ReplyWith<PigeonInitializeResponse> result) override {
    // The call is recorded before Answer runs, so it is visible even when the behaviour is to
    // throw.
    calls.push_back("initializeApp(" + app_name + ")");
    // Copied, because the request belongs to the message and the tests look at it after the
    // delivery has ended.
    last_request = request;
    Answer(result, PigeonInitializeResponse(app_name, request));
  }
  void initializeCore(ReplyWith<EncodableList> result) override {
    calls.push_back("initializeCore()");
    Answer(result, core_list);
  }
  void optionsFromResource(ReplyWith<PigeonNimbusOptions> result) override {
    calls.push_back("optionsFromResource()");
    Answer(result, resource_options);
  }

  // The steps run in a fixed order: throw before any reply, then the error or the value, then the
  // optional second reply, then the late throw. `value` is passed on as a copy, so it is still
  // intact for the second reply.
  template <typename T>
  void Answer(const ReplyWith<T>& result, T value) {
    if (behaviour.throw_before_reply) behaviour.throw_before_reply();
    if (behaviour.error) {
      result(*behaviour.error);
    } else {
      result(value);
    }
    if (behaviour.reply_twice) result(value);
    if (behaviour.throw_after_reply) throw std::runtime_error("after reply");
  }

  Behaviour behaviour;
  std::vector<std::string> calls;
  std::optional<PigeonNimbusOptions> last_request;
  EncodableList core_list;
  PigeonNimbusOptions resource_options;
};

// The app-side twin of FakeCoreApi. The two setters differ only in the name they record, which is
// how a test notices a channel bound to the wrong setter; the flag is recorded too, so a swapped
// or constant value is noticed as well.
class FakeAppApi : public NimbusAppHostApi {
 public:
  void setAutomaticDataCollectionEnabled(const std::string& app_name, bool enabled,
                                         ReplyDone result) override {
    calls.push_back("setAutomaticDataCollectionEnabled(" + app_name + "," +
                    (enabled ? "true" : "false") + ")");
    Answer(result);
  }
  void setAutomaticResourceManagementEnabled(const std::string& app_name, bool enabled,
                                             ReplyDone result) override {
    calls.push_back("setAutomaticResourceManagementEnabled(" + app_name + "," +
                    (enabled ? "true" : "false") + ")");
    Answer(result);
  }
  void Delete(const std::string& app_name, ReplyDone result) override {
    calls.push_back("delete(" + app_name + ")");
    Answer(result);
  }

  void Answer(const ReplyDone& result) {
    if (behaviour.throw_before_reply) behaviour.throw_before_reply();
    // `error` goes straight through: an empty optional is already the success answer of a
    // ReplyDone.
    result(behaviour.error);
    if (behaviour.reply_twice) result(std::nullopt);
    if (behaviour.throw_after_reply) throw std::runtime_error("after reply");
  }

  Behaviour behaviour;
  std::vector<std::string> calls;
};

class HostApiTest : public ::testing::Test {
 protected:
  // Both interfaces share one messenger, so a test can address any channel by name alone. A test
  // that needs other handlers installs them over these or removes them.
  void SetUp() override {
    NimbusCoreHostApi::InstallHandlers(&messenger_, &core_);
    NimbusAppHostApi::InstallHandlers(&messenger_, &app_);
  }

  // Delivers raw bytes and returns the single reply (failing the test when the
  // channel had no handler or answered other than once).
  Bytes Exchange(const std::string& channel, const Bytes& message) {
    std::shared_ptr<const InProcessMessenger::Delivery> delivery =
        messenger_.Deliver(channel, message);
    EXPECT_TRUE(delivery->handled) << channel;
    EXPECT_EQ(delivery->replies.size(), 1u) << channel;
    // The two marker bytes stand for "no reply at all". Empty bytes would not do, since an empty
    // reply is the genuine answer to an undecodable message and a test expecting that could then
    // match a missing reply.
    return delivery->replies.empty() ? Bytes{0xde, 0xad} : delivery->replies[0];
  }

  // Core calls come first and app calls after them, whatever order they happened in, so the result
  // shows order only within one fake.
  std::vector<std::string> AllCalls() const {
    std::vector<std::string> all = core_.calls;
    all.insert(all.end(), app_.calls.begin(), app_.calls.end());
    return all;
  }

  // Sets both fakes, so a loop over all channels need not know which interface a channel belongs
  // to.
  void SetBehaviour(const Behaviour& b) {
    core_.behaviour = b;
    app_.behaviour = b;
  }

  InProcessMessenger messenger_;
  FakeCoreApi core_;
  FakeAppApi app_;
};

const PigeonNimbusOptions kOptions("k", "a", "s", "p");

// One message on one channel, the reply it must get and the call it must make
// (empty: the operation must not be called).
struct ArgumentCase {
  // The reply is given as a value and encoded with the channel's own codec when the case runs, so
  // one row works for either interface.
  const char* channel;
  EncodableValue message;
  EncodableValue reply;
  std::string call;
};

// Feeds each channel that takes arguments with good and bad lists and checks both the reply and
// that a rejected message causes no call.
TEST_F(HostApiTest, ArgumentChecksOfEveryChannelWithArguments) {
  const EncodableValue null;
  const CustomEncodableValue options(kOptions);
  const CustomEncodableValue response(PigeonInitializeResponse("n", kOptions));
  const EncodableValue app_name_null = Failure("app_name_arg unexpectedly null.");
  const EncodableValue request_null = Failure("initialize_app_request_arg unexpectedly null.");
  const EncodableValue enabled_null = Failure("enabled_arg unexpectedly null.");
  const EncodableValue bad_variant = Failure("bad variant access");
  const EncodableValue bad_subscript = Failure("invalid vector subscript");
  const EncodableValue bad_any_cast = Failure("Bad any_cast");
  const EncodableValue initialized =
      EncodableList{CustomEncodableValue(PigeonInitializeResponse("a", kOptions))};

  // Several rows have two problems at once and pin down that the first position wins: [null] lacks
  // position 1 as well, yet gets the null text, and [5] gets "bad variant access" rather than the
  // subscript text. Options sent as a plain list are not a custom value, hence "bad variant
  // access", while a response object is a custom value of another class, hence "Bad any_cast".
  // Extra elements are ignored.
  std::vector<ArgumentCase> cases = {
      {kInitializeAppChannel, EncodableList{"a", options}, initialized, "initializeApp(a)"},
      {kInitializeAppChannel, EncodableList{"a", options, "extra"}, initialized,
       "initializeApp(a)"},
      {kInitializeAppChannel, EncodableList{"", options},
       EncodableList{CustomEncodableValue(PigeonInitializeResponse("", kOptions))},
       "initializeApp()"},
      {kInitializeAppChannel, null, bad_variant, ""},
      {kInitializeAppChannel, "a", bad_variant, ""},
      {kInitializeAppChannel, options, bad_variant, ""},
      {kInitializeAppChannel, EncodableList{}, bad_subscript, ""},
      {kInitializeAppChannel, EncodableList{"a"}, bad_subscript, ""},
      {kInitializeAppChannel, EncodableList{null}, app_name_null, ""},
      {kInitializeAppChannel, EncodableList{null, options}, app_name_null, ""},
      {kInitializeAppChannel, EncodableList{null, null}, app_name_null, ""},
      {kInitializeAppChannel, EncodableList{int32_t{5}}, bad_variant, ""},
      {kInitializeAppChannel, EncodableList{int32_t{5}, options}, bad_variant, ""},
      {kInitializeAppChannel, EncodableList{"a", null}, request_null, ""},
      {kInitializeAppChannel, EncodableList{"a", "options"}, bad_variant, ""},
      {kInitializeAppChannel, EncodableList{"a", kOptions.ToEncodableList()}, bad_variant, ""},
      {kInitializeAppChannel, EncodableList{"a", response}, bad_any_cast, ""},
      {kDeleteChannel, EncodableList{"a"}, kNullReply, "delete(a)"},
      {kDeleteChannel, EncodableList{"a", true}, kNullReply, "delete(a)"},
      {kDeleteChannel, null, bad_variant, ""},
      {kDeleteChannel, EncodableMap{}, bad_variant, ""},
      {kDeleteChannel, EncodableList{}, bad_subscript, ""},
      {kDeleteChannel, EncodableList{null}, app_name_null, ""},
      {kDeleteChannel, EncodableList{null, null}, app_name_null, ""},
      {kDeleteChannel, EncodableList{int32_t{1}}, bad_variant, ""},
  };
  // The two setters check the same arguments.
  for (const char* channel : {kSetDataCollectionChannel, kSetResourceManagementChannel}) {
    // Takes what follows the last dot of the channel name, for example
    // "setAutomaticDataCollectionEnabled", which is also the text the fake records for that call.
    const std::string op = std::string(channel).substr(std::string(channel).rfind('.') + 1);
    const std::vector<ArgumentCase> setter_cases = {
        {channel, EncodableList{"a", true}, kNullReply, op + "(a,true)"},
        {channel, EncodableList{"a", false}, kNullReply, op + "(a,false)"},
        {channel, EncodableList{null, true}, app_name_null, ""},
        {channel, EncodableList{null, null}, app_name_null, ""},
        {channel, EncodableList{"a"}, bad_subscript, ""},
        {channel, EncodableList{}, bad_subscript, ""},
        {channel, EncodableList{"a", int32_t{1}}, bad_variant, ""},
        {channel, EncodableList{"a", "true"}, bad_variant, ""},
        {channel, EncodableList{"a", null}, enabled_null, ""},
        {channel, EncodableList{true, true}, bad_variant, ""},
        {channel, EncodableList{true}, bad_variant, ""},
        {channel, null, bad_variant, ""},
        {channel, "a", bad_variant, ""},
    };
    cases.insert(cases.end(), setter_cases.begin(), setter_cases.end());
  }

  for (const ArgumentCase& c : cases) {
    const Bytes message = Encode(c.channel, c.message);
    SCOPED_TRACE(std::string(c.channel) + " " + ::testing::PrintToString(message));
    // The fakes live for the whole test, so calls left from the previous row would otherwise be
    // counted in this one.
    core_.calls.clear();
    app_.calls.clear();
    // Comparing encoded bytes also catches a difference in type, such as an untagged list where a
    // tagged custom value is expected.
    EXPECT_EQ(Exchange(c.channel, message), Encode(c.channel, c.reply));
    const std::vector<std::string> expected_calls =
        c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call};
    EXPECT_EQ(AllCalls(), expected_calls);
  }
}

// The messages and replies are written out by hand here, so an error that encoding and decoding
// share, and that would cancel out in the other tests, becomes visible.
TEST_F(HostApiTest, RepliesByteForByte) {
  // [null]
  EXPECT_EQ(Exchange(kDeleteChannel, Cat({{0x0c, 0x01}, Str("a")})), (Bytes{0x0c, 0x01, 0x00}));
  // [null, true] on a setter: ["app_name_arg unexpectedly null.", "Error", null]
  EXPECT_EQ(Exchange(kSetDataCollectionChannel, Bytes{0x0c, 0x02, 0x00, 0x01}),
            Cat({{0x0c, 0x03}, Str("app_name_arg unexpectedly null."), Str("Error"), {0x00}}));
  // ["a", 1] on a setter: ["bad variant access", "Error", null]
  EXPECT_EQ(Exchange(kSetResourceManagementChannel,
                     Cat({{0x0c, 0x02}, Str("a"), {0x03, 0x01, 0x00, 0x00, 0x00}})),
            Cat({{0x0c, 0x03}, Str("bad variant access"), Str("Error"), {0x00}}));
  // ["a", tag 128 options] on initializeApp: [tag 129 response with untagged options].
  const Bytes options_list =
      Cat({{0x0c, 0x0e}, Str("k"), Str("a"), Str("s"), Str("p"), Bytes(10, 0x00)});
  // The options list has 14 elements, the four strings followed by ten nulls. Inside the response
  // it appears without its own tag 128, as the second of four elements, followed by a null and an
  // empty map.
  EXPECT_EQ(Exchange(kInitializeAppChannel, Cat({{0x0c, 0x02}, Str("n"), {0x80}, options_list})),
            Cat({{0x0c, 0x01, 0x81, 0x0c, 0x04}, Str("n"), options_list, {0x00, 0x0d, 0x00}}));
  // Must be an ASSERT, since the next line dereferences the optional.
  ASSERT_TRUE(core_.last_request.has_value());
  EXPECT_EQ(*core_.last_request, kOptions);
}

// Checks that the options reach the operation unchanged, with optional fields set, and that
// incomplete options are accepted rather than refused.
TEST_F(HostApiTest, InitializeAppPassesLenientlyDecodedOptions) {
  PigeonNimbusOptions sent("key", "app", "sender", "project");
  sent.set_database_url("db");
  sent.set_tracking_id("track");
  sent.set_extra_13("e13");
  // The returned bytes are not used, but Exchange still checks that the message was handled and
  // answered once.
  Exchange(kInitializeAppChannel,
           Encode(kInitializeAppChannel, EncodableList{"n", CustomEncodableValue(sent)}));
  ASSERT_TRUE(core_.last_request.has_value());
  EXPECT_EQ(*core_.last_request, sent);

  // A null required field arrives as the empty string.
  Exchange(kInitializeAppChannel,
           Cat({{0x0c, 0x02}, Str("n"), {0x80, 0x0c, 0x02, 0x00}, Str("a")}));
  // The list sent has two elements, null and "a", so the third and fourth fields are missing
  // altogether and come out empty as well. `last_request` still held the first request before this
  // exchange, so a message that never reached the operation would fail this comparison.
  EXPECT_EQ(*core_.last_request, PigeonNimbusOptions("", "a", "", ""));
}

TEST_F(HostApiTest, ChannelsWithoutArgumentsIgnoreTheMessage) {
  // The order b, a is deliberate input: a handler that sorted the list would produce a different
  // reply.
  core_.core_list = {CustomEncodableValue(PigeonInitializeResponse("b", kOptions)),
                     CustomEncodableValue(PigeonInitializeResponse("a", kOptions))};
  core_.resource_options = kOptions;
  // The list is wrapped as a single element, giving [[b, a]].
  const EncodableValue core_reply = EncodableList{EncodableValue(core_.core_list)};
  const EncodableValue resource_reply = EncodableList{CustomEncodableValue(kOptions)};
  const Bytes messages[] = {
      {},                                  // empty message (null)
      {0x00},                              // null
      Cat({Str("anything")}),              // a string
      {0x0c, 0x02, 0x00, 0x00},            // [null, null]
      Cat({{0x80, 0x0c, 0x00}}),           // tag 128 options
  };
  for (const Bytes& m : messages) {
    SCOPED_TRACE(::testing::PrintToString(m));
    core_.calls.clear();
    EXPECT_EQ(Exchange(kInitializeCoreChannel, m), Encode(kInitializeCoreChannel, core_reply));
    EXPECT_EQ(Exchange(kOptionsFromResourceChannel, m),
              Encode(kOptionsFromResourceChannel, resource_reply));
    // Proves that each message, whatever its content, led to exactly one call on each of the two
    // channels, in the order sent.
    EXPECT_EQ(core_.calls, (std::vector<std::string>{"initializeCore()", "optionsFromResource()"}));
  }
  // An empty list of apps is answered as [[]].
  core_.core_list.clear();
  EXPECT_EQ(Exchange(kInitializeCoreChannel, {}), (Bytes{0x0c, 0x01, 0x0c, 0x00}));
}

// A valid message for each channel, so that each operation is reached.
EncodableValue ValidMessage(const std::string& channel) {
  // The comparisons in this function are on string contents, because `channel` is a std::string.
  if (channel == kInitializeAppChannel) return EncodableList{"a", CustomEncodableValue(kOptions)};
  if (channel == kSetDataCollectionChannel || channel == kSetResourceManagementChannel) {
    return EncodableList{"a", true};
  }
  if (channel == kDeleteChannel) return EncodableList{"a"};
  // The remaining two channels ignore their message, so null will do.
  return EncodableValue();
}

// Runs every error and exception outcome on all channels. An std::out_of_range thrown by the
// operation must keep its own text and not turn into the "invalid vector subscript" of the
// argument checks.
TEST_F(HostApiTest, OperationOutcomesOnEveryChannel) {
  const struct {
    const char* name;
    Behaviour behaviour;
    EncodableValue reply;  // null: the channel's success reply
  } outcomes[] = {
      {"error with details",
       {FlutterError("code", "message", EncodableList{int32_t{1}, "d"}), nullptr},
       EncodableList{"code", "message", EncodableList{int32_t{1}, "d"}}},
      {"error without details", {FlutterError("c"), nullptr}, EncodableList{"c", "", EncodableValue()}},
      {"std::exception",
       {std::nullopt, [] { throw std::runtime_error("operation failed"); }},
       Failure("operation failed")},
      {"std::exception from the standard library",
       {std::nullopt, [] { throw std::out_of_range("custom out of range"); }},
       Failure("custom out of range")},
      {"not a std::exception", {std::nullopt, [] { throw NotAStdException(); }},
       Failure("Unknown exception")},
  };
  for (const auto& o : outcomes) {
    // Applies until the next outcome replaces it, so the inner loop runs every channel under the
    // same behaviour.
    SetBehaviour(o.behaviour);
    for (const char* channel : kChannelNames) {
      SCOPED_TRACE(std::string(o.name) + " on " + channel);
      EXPECT_EQ(Exchange(channel, Encode(channel, ValidMessage(channel))), Encode(channel, o.reply));
    }
  }
}

// With a throw after the reply, Guarded catches the exception and tries to send a failure as a
// second answer, so both cases end in a second reply that the channel has to drop.
TEST_F(HostApiTest, OnlyTheFirstAnswerIsSent) {
  const struct {
    const char* name;
    Behaviour behaviour;
  } cases[] = {
      {"operation replies twice", {std::nullopt, nullptr, false, true}},
      {"operation throws after replying", {std::nullopt, nullptr, true, false}},
  };
  for (const auto& c : cases) {
    SetBehaviour(c.behaviour);
    for (const char* channel : kChannelNames) {
      SCOPED_TRACE(std::string(c.name) + " on " + channel);
      ::testing::internal::CaptureStderr();
      std::shared_ptr<const InProcessMessenger::Delivery> delivery =
          messenger_.Deliver(channel, Encode(channel, ValidMessage(channel)));
      // Fetched before the first ASSERT, because an ASSERT leaves the test at once and the capture
      // would still be active when another one starts.
      const std::string diagnostics = ::testing::internal::GetCapturedStderr();
      ASSERT_EQ(delivery->replies.size(), 1u);
      // The first reply is the operation's success, not the later failure.
      const std::unique_ptr<EncodableValue> reply =
          CodecOf(channel).DecodeMessage(delivery->replies[0]);
      ASSERT_NE(reply, nullptr);
      const auto& list = std::get<EncodableList>(*reply);
      // The length tells the outcomes apart: a success is a list of one element, a failure or an
      // error a list of three.
      EXPECT_EQ(list.size(), 1u);
      EXPECT_NE(diagnostics.find("Response can be set only once"), std::string::npos);
    }
  }
}

// Covers bytes the codec refuses: a custom tag followed by something other than a list, a list or
// string cut short, and bytes left over at the end. The channels that ignore their message are
// included, because decoding comes before the handler there too.
TEST_F(HostApiTest, UndecodableMessagesNeverReachAHandler) {
  const struct {
    const char* channel;
    Bytes bytes;
  } cases[] = {
      {kInitializeAppChannel, Cat({{0x0c, 0x02}, Str("a"), {0x80}, Str("not a list")})},
      {kInitializeAppChannel, Cat({{0x0c, 0x02}, Str("a"), {0x80, 0x00}})},
      {kInitializeAppChannel, Cat({{0x0c, 0x02}, Str("a"), {0x81, 0x03, 0x01, 0x00, 0x00, 0x00}})},
      {kInitializeAppChannel, {0x0c, 0x02, 0x07, 0x09, 'a'}},  // string runs past the end
      {kInitializeCoreChannel, {0x80, 0x07, 0x01, 'x'}},
      {kOptionsFromResourceChannel, {0x0c}},
      // The app channels use the plain standard serializer: tag 128 is unknown there.
      {kSetDataCollectionChannel, Cat({{0x0c, 0x02}, Str("a"), {0x80, 0x0c, 0x00}})},
      {kSetResourceManagementChannel, {0x0c, 0x02, 0x07, 0x01, 'a', 0x01, 0x99}},
      {kDeleteChannel, Cat({{0x0c, 0x01}, Str("a"), {0x00}})},  // trailing byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " " + ::testing::PrintToString(c.bytes));
    ::testing::internal::CaptureStderr();
    const Bytes reply = Exchange(c.channel, c.bytes);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    // Exchange has already checked that there was one reply; here that reply must have no bytes,
    // which is not the same as an encoded null or a failure list.
    EXPECT_TRUE(reply.empty());
    EXPECT_NE(diagnostics.find(std::string("Unable to decode message on channel ") + c.channel),
              std::string::npos)
        << diagnostics;
    // The calls are not cleared between rows, since not one of them may cause a call.
    EXPECT_TRUE(AllCalls().empty());
  }
}

TEST_F(HostApiTest, NullApiRemovesTheHandlers) {
  for (const char* channel : kChannelNames) EXPECT_TRUE(messenger_.HasHandler(channel)) << channel;
  NimbusCoreHostApi::InstallHandlers(&messenger_, nullptr);
  for (const char* channel : kChannelNames) {
    // Removing the core handlers must leave the app channels untouched, so exactly the channels
    // that are not core channels still have a handler.
    EXPECT_EQ(messenger_.HasHandler(channel), !IsCoreChannel(channel)) << channel;
  }
  NimbusAppHostApi::InstallHandlers(&messenger_, nullptr);
  for (const char* channel : kChannelNames) {
    EXPECT_FALSE(messenger_.HasHandler(channel)) << channel;
    // Also sends a message that would be valid, to show that a removed handler is really out of
    // the delivery path and not just missing from the lookup.
    EXPECT_FALSE(messenger_.Deliver(channel, Encode(channel, ValidMessage(channel)))->handled);
  }
  EXPECT_TRUE(AllCalls().empty());
}

TEST_F(HostApiTest, ReplyFunctionMayBeCalledAfterTheHandlerReturns) {
  // An operation that keeps its reply function and answers later.
  class LaterApi : public FakeAppApi {
   public:
    // Keeps a copy of the reply function and returns without answering or recording a call.
    void Delete(const std::string&, ReplyDone result) override { kept = result; }
    ReplyDone kept;
  } later;
  // Replaces the handlers that SetUp installed on the app channels, so the message below goes to
  // `later` and not to `app_`.
  NimbusAppHostApi::InstallHandlers(&messenger_, &later);
  std::shared_ptr<const InProcessMessenger::Delivery> delivery =
      messenger_.Deliver(kDeleteChannel, Encode(kDeleteChannel, EncodableList{"a"}));
  EXPECT_TRUE(delivery->replies.empty());
  // Stops here if the operation was not reached, as calling an empty std::function throws.
  ASSERT_TRUE(later.kept);
  later.kept(FlutterError("late", "answer"));
  // The delivery object is shared with the messenger's reply path, so an answer given after
  // Deliver returned still appears in it.
  ASSERT_EQ(delivery->replies.size(), 1u);
  EXPECT_EQ(delivery->replies[0],
            Encode(kDeleteChannel, EncodableList{"late", "answer", EncodableValue()}));
}

}  // namespace
}  // namespace nimbus_core_windows
