/*
 * Runs the channel against an in-process messenger and the standard codec, checking the exact
 * bytes that come back. Deliver plays the other side: it hands raw bytes to the installed handler
 * and returns a record of whether one was found and which replies it sent. Send goes the opposite
 * way through the same messenger. Diagnostics are checked by capturing standard error around the
 * delivery.
 */
#include "flutter/basic_message_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flutter/standard_message_codec.h"
#include "testing/in_process_messenger.h"

namespace flutter {
namespace {

using Bytes = std::vector<uint8_t>;
using kinly::test_support::InProcessMessenger;

constexpr char kChannel[] = "test/echo";

class BasicMessageChannelTest : public ::testing::Test {
 protected:
  // Declared before the channel, which borrows its address: members are built in this order and
  // destroyed in reverse.
  InProcessMessenger messenger_;
  BasicMessageChannel<> channel_{&messenger_, kChannel, &StandardMessageCodec::GetInstance()};
};

TEST_F(BasicMessageChannelTest, HandlerGetsDecodedMessageAndRepliesEncoded) {
  std::vector<EncodableValue> received;
  channel_.SetMessageHandler([&](const EncodableValue& message, const MessageReply<>& reply) {
    received.push_back(message);
    reply(EncodableValue(EncodableList{message, EncodableValue("back")}));
  });
  // Type byte 7 marks a string and 2 is its length.
  auto delivery = messenger_.Deliver(kChannel, {7, 2, 'h', 'i'});
  ASSERT_TRUE(delivery->handled);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], EncodableValue("hi"));
  // Reads as list (12) of two elements: string of 2 bytes "hi", then string of 4 bytes "back".
  EXPECT_EQ(delivery->replies,
            (std::vector<Bytes>{{12, 2, 7, 2, 'h', 'i', 7, 4, 'b', 'a', 'c', 'k'}}));
}

TEST_F(BasicMessageChannelTest, EmptyMessageReachesTheHandlerAsNull) {
  std::vector<EncodableValue> received;
  channel_.SetMessageHandler([&](const EncodableValue& message, const MessageReply<>& reply) {
    received.push_back(message);
    reply(EncodableValue());
  });
  auto delivery = messenger_.Deliver(kChannel, {});
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].IsNull());
  // A null reply is encoded as the single byte 0, so it stays distinct from the empty reply used
  // for failures.
  EXPECT_EQ(delivery->replies, (std::vector<Bytes>{{0}}));
}

TEST_F(BasicMessageChannelTest, UndecodableMessageGetsEmptyReplyAndDiagnostic) {
  int calls = 0;
  channel_.SetMessageHandler(
      [&](const EncodableValue&, const MessageReply<>& reply) { ++calls; reply(EncodableValue()); });
  ::testing::internal::CaptureStderr();
  // The string claims 9 bytes but one follows, so the read runs past the end and decoding yields
  // no value.
  auto delivery = messenger_.Deliver(kChannel, {7, 9, 'x'});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Unable to decode message on channel test/echo\n");
  EXPECT_EQ(calls, 0);
  // One reply of zero bytes is expected, not an absence of replies: the sender still gets its
  // answer.
  EXPECT_EQ(delivery->replies, (std::vector<Bytes>{Bytes{}}));
}

TEST_F(BasicMessageChannelTest, SecondReplyIsDroppedWithDiagnostic) {
  channel_.SetMessageHandler([&](const EncodableValue&, const MessageReply<>& reply) {
    reply(EncodableValue(true));
    // Copies must share the once-only state, otherwise a copy could answer the same message again.
    MessageReply<> copy = reply;
    copy(EncodableValue(false));
  });
  ::testing::internal::CaptureStderr();
  auto delivery = messenger_.Deliver(kChannel, {0});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Error: Response can be set only once. Ignoring duplicate response.\n");
  EXPECT_EQ(delivery->replies, (std::vector<Bytes>{{1}}));
}

TEST_F(BasicMessageChannelTest, ReplyMayComeAfterTheHandlerReturned) {
  MessageReply<> kept;
  channel_.SetMessageHandler(
      [&](const EncodableValue&, const MessageReply<>& reply) { kept = reply; });
  // The delivery record is held across the late reply, which is added to it after Deliver has
  // returned.
  auto delivery = messenger_.Deliver(kChannel, {0});
  EXPECT_TRUE(delivery->replies.empty());
  kept(EncodableValue(int32_t{5}));
  EXPECT_EQ(delivery->replies, (std::vector<Bytes>{{3, 5, 0, 0, 0}}));
}

TEST_F(BasicMessageChannelTest, UnencodableReplyIsSentEmptyWithDiagnostic) {
  channel_.SetMessageHandler([&](const EncodableValue&, const MessageReply<>& reply) {
    // The standard codec has no encoding for a custom value, so the encoder gives back null and
    // the channel answers with nothing in it.
    reply(EncodableValue(CustomEncodableValue(1)));
  });
  ::testing::internal::CaptureStderr();
  auto delivery = messenger_.Deliver(kChannel, {0});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Unable to encode reply on channel test/echo\n");
  EXPECT_EQ(delivery->replies, (std::vector<Bytes>{Bytes{}}));
}

TEST_F(BasicMessageChannelTest, NullHandlerRemovesTheHandler) {
  channel_.SetMessageHandler(
      [&](const EncodableValue&, const MessageReply<>& reply) { reply(EncodableValue()); });
  ASSERT_TRUE(messenger_.Deliver(kChannel, {0})->handled);
  // Null becomes an empty std::function, which the channel passes on as a removal instead of
  // wrapping it in its decoding lambda.
  channel_.SetMessageHandler(nullptr);
  EXPECT_FALSE(messenger_.Deliver(kChannel, {0})->handled);
}

TEST_F(BasicMessageChannelTest, SendEncodesAndGivesTheRawReply) {
  // The receiving side of the same channel, as the other end would install it.
  channel_.SetMessageHandler([&](const EncodableValue& message, const MessageReply<>& reply) {
    // std::get throws for any other type, so this handler relies on the int32 sent below.
    reply(EncodableValue(std::get<int32_t>(message) + 1));
  });
  std::vector<Bytes> replies;
  channel_.Send(EncodableValue(int32_t{41}), [&](const uint8_t* data, size_t size) {
    replies.emplace_back(data, data + size);
  });
  // Checked straight after Send because this messenger answers before returning. The 41 comes back
  // as type byte 3 and 42 in four little-endian bytes.
  EXPECT_EQ(replies, (std::vector<Bytes>{{3, 42, 0, 0, 0}}));

  BasicMessageChannel<> nobody(&messenger_, "test/nobody", &StandardMessageCodec::GetInstance());
  replies.clear();
  nobody.Send(EncodableValue(), [&](const uint8_t* data, size_t size) {
    replies.emplace_back(data, data + size);
  });
  // With no handler the callback still runs once, with no bytes.
  EXPECT_EQ(replies, (std::vector<Bytes>{Bytes{}}));
}

}  // namespace
}  // namespace flutter
