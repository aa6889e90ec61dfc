/*
 * Checks the messenger's handler table and its recording of replies, with small handlers on one
 * channel. Deliver runs a handler before it returns, so the expectations can read the captured
 * locals straight after it. The harder cases are a handler that removes itself during its own call
 * and a reply function used after that call.
 */
#include "testing/in_process_messenger.h"

#include <gtest/gtest.h>

#include <vector>

namespace kinly {
namespace test_support {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(InProcessMessengerTest, TellsNoHandlerFromAnEmptyReply) {
  InProcessMessenger messenger;
  auto none = messenger.Deliver("c", {1, 2});
  EXPECT_FALSE(none->handled);
  EXPECT_TRUE(none->replies.empty());

  Bytes seen;
  messenger.SetMessageHandler("c", [&](const uint8_t* data, size_t size,
                                       const flutter::BinaryReply& reply) {
    seen.assign(data, data + size);
    reply(nullptr, 0);
  });
  auto empty = messenger.Deliver("c", {1, 2});
  EXPECT_TRUE(empty->handled);
  EXPECT_EQ(seen, (Bytes{1, 2}));
  // One reply of no bytes, unlike the empty list above.
  EXPECT_EQ(empty->replies, std::vector<Bytes>{Bytes{}});
}

TEST(InProcessMessengerTest, SendWithoutHandlerAnswersEmpty) {
  InProcessMessenger messenger;
  int replies = 0;
  messenger.Send("c", nullptr, 0, [&](const uint8_t* data, size_t size) {
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    ++replies;
  });
  // Without this count, the expectations inside the reply function would be skipped unnoticed if
  // it never ran.
  EXPECT_EQ(replies, 1);
  // No reply function: nothing to answer, nothing breaks.
  messenger.Send("c", nullptr, 0);
}

TEST(InProcessMessengerTest, HandlerMayReplaceOrRemoveItselfWhileRunning) {
  InProcessMessenger messenger;
  int first = 0;
  messenger.SetMessageHandler("c", [&](const uint8_t*, size_t, const flutter::BinaryReply& reply) {
    ++first;
    // This erases the running handler from the table; its captures stay usable because Send holds
    // a shared pointer to it.
    messenger.SetMessageHandler("c", nullptr);
    reply(nullptr, 0);
  });
  EXPECT_TRUE(messenger.Deliver("c", {0})->handled);
  EXPECT_FALSE(messenger.HasHandler("c"));
  EXPECT_FALSE(messenger.Deliver("c", {0})->handled);
  EXPECT_EQ(first, 1);
}

TEST(InProcessMessengerTest, RecordsEveryReplyIncludingDuplicates) {
  InProcessMessenger messenger;
  flutter::BinaryReply kept;
  messenger.SetMessageHandler("c", [&](const uint8_t*, size_t, const flutter::BinaryReply& reply) {
    const uint8_t one = 1;
    reply(&one, 1);
    // The copy outlives the call, so using it below appends {2} after {1}.
    kept = reply;
  });
  auto delivery = messenger.Deliver("c", {0});
  const uint8_t two = 2;
  kept(&two, 1);
  EXPECT_EQ(delivery->replies, (std::vector<Bytes>{{1}, {2}}));
}

}  // namespace
}  // namespace test_support
}  // namespace kinly
