/*
 * Generates the soak traffic and judges the replies to it. Next picks a channel and a kind of
 * message, then builds the bytes, mostly through Valid, which encodes arguments with the channel's
 * own codec. Every choice draws from the single 64-bit state of the source, so adding, removing or
 * reordering a draw changes all later messages for a given seed. SoakReplyFault uses the same
 * codecs to decode a reply and check its shape.
 */
#include "bench/bridge_soak_messages.h"

#include <string>
#include <utility>

#include "flutter/encodable_value.h"
#include "nimbus_core_windows/bridge_test_support.h"
#include "nimbus_core_windows/channel_names.h"
#include "nimbus_core_windows/messages.h"

namespace kinly {
namespace soak {

namespace bt = nimbus_core_windows::test_support;
using flutter::CustomEncodableValue;
using flutter::EncodableList;
using flutter::EncodableValue;

const std::vector<std::string>& SoakChannels() {
  static const std::vector<std::string> channels(std::begin(nimbus_core_windows::kChannelNames),
                                                 std::end(nimbus_core_windows::kChannelNames));
  return channels;
}

const std::vector<std::string>& SoakAppNames() {
  // Sixteen names: the default one and soak-0 to soak-14.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list = {"__NIMAPP_DEFAULT"};
    for (int i = 0; i < 15; ++i) list.push_back("soak-" + std::to_string(i));
    return list;
  }();
  return names;
}

uint64_t SoakMessageSource::NextRandom() {
  // xorshift64*: fast, deterministic, good enough to mix the traffic.
  state_ ^= state_ >> 12;
  // The shifts keep a nonzero state nonzero, whereas zero would stay zero forever; that is why the
  // constructor turns seed 0 into 1. From state 1 the first call leaves 1 + 2^25 = 33554433.
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  // Only the result is multiplied; the stored state stays the plain xorshift value.
  return state_ * 0x2545F4914F6CDD1DULL;
}

uint32_t SoakMessageSource::Below(uint32_t bound) {
  return static_cast<uint32_t>(NextRandom() % bound);
}

// `big_field` is 0 for ordinary arguments, otherwise the length of one string field. The name is
// drawn before the channel is looked at, so it uses up a draw even where it is not needed.
std::vector<uint8_t> SoakMessageSource::Valid(const std::string& channel, size_t big_field) {
  const std::vector<std::string>& names = SoakAppNames();
  const std::string& name = names[Below(static_cast<uint32_t>(names.size()))];
  EncodableValue message;
  if (channel == nimbus_core_windows::kInitializeAppChannel) {
    const std::string tag = std::to_string(Below(1000));
    nimbus_core_windows::PigeonNimbusOptions options("key-" + tag, "1:" + tag + ":windows:1",
                                                     "sender-" + tag, "project-" + tag);
    if (Below(4) == 0) options.set_database_url("https://db-" + tag + ".example");
    if (big_field != 0) options.set_api_key(std::string(big_field, 'k'));
    if (Below(8) == 0) {
      // Required options left empty: the bridge answers with an error.
      options.set_app_id("");
    }
    message = EncodableValue(EncodableList{EncodableValue(name),
                                           EncodableValue(CustomEncodableValue(std::move(options)))});
  } else if (channel == nimbus_core_windows::kInitializeCoreChannel ||
             channel == nimbus_core_windows::kOptionsFromResourceChannel) {
    // These channels need no arguments, so an ordinary message is either empty or an encoded null.
    // An oversized one never takes the empty path.
    if (big_field != 0) {
      message = EncodableValue(std::string(big_field, 'x'));
    } else if (Below(2) == 0) {
      return {};  // an empty message
    }
  } else if (channel == nimbus_core_windows::kDeleteChannel) {
    message = EncodableValue(
        EncodableList{EncodableValue(big_field != 0 ? std::string(big_field, 'n') : name)});
  } else {
    message = EncodableValue(
        EncodableList{EncodableValue(big_field != 0 ? std::string(big_field, 'n') : name),
                      EncodableValue(Below(2) == 0)});
  }
  return *bt::CodecOf(channel).EncodeMessage(message);
}

SoakMessage SoakMessageSource::Next() {
  const std::vector<std::string>& channels = SoakChannels();
  SoakMessage result;
  result.channel = channels[Below(static_cast<uint32_t>(channels.size()))];
  // Of 1000 values, 600 give valid messages, 150 malformed, 150 truncated, 3 oversized and 97
  // nested.
  const uint32_t roll = Below(1000);
  if (roll < 600) {
    result.kind = SoakKind::kValid;
    result.bytes = Valid(result.channel, 0);
  } else if (roll < 750) {
    result.kind = SoakKind::kMalformed;
    if (Below(2) == 0) {
      const uint32_t size = Below(64);
      for (uint32_t i = 0; i < size; ++i) result.bytes.push_back(static_cast<uint8_t>(Below(256)));
    } else {
      // Well-formed values of the wrong types: integers, maps, nulls.
      EncodableList wrong;
      const uint32_t count = Below(4);
      for (uint32_t i = 0; i < count; ++i) {
        switch (Below(4)) {
          case 0: wrong.emplace_back(static_cast<int32_t>(Below(100))); break;
          case 1: wrong.emplace_back(); break;
          case 2: wrong.emplace_back(flutter::EncodableMap{{EncodableValue(1), EncodableValue()}}); break;
          default: wrong.emplace_back(std::vector<double>{1.5, -0.0}); break;
        }
      }
      result.bytes = *bt::CodecOf(result.channel).EncodeMessage(EncodableValue(wrong));
    }
  } else if (roll < 900) {
    result.kind = SoakKind::kTruncated;
    result.bytes = Valid(result.channel, 0);
    // The new length is below the old one, so at least one byte goes. Valid may return no bytes,
    // and Below(0) would divide by zero.
    if (!result.bytes.empty()) result.bytes.resize(Below(static_cast<uint32_t>(result.bytes.size())));
  } else if (roll < 903) {
    result.kind = SoakKind::kOversized;
    // Gives a field of 65536 to 1048575 bytes.
    result.bytes = Valid(result.channel, 65536 + Below((1u << 20) - 65536));
  } else {
    result.kind = SoakKind::kNested;
    static const uint32_t kDepths[] = {2, 64, 255, 256, 257, 1000, 100000};
    const uint32_t depth = kDepths[Below(sizeof(kDepths) / sizeof(kDepths[0]))];
    // Two bytes per level and one for the null: depth 2 is 12 1 12 1 0, and depth 100000 takes
    // 200001 bytes.
    result.bytes.reserve(depth * 2 + 1);
    for (uint32_t i = 0; i < depth; ++i) {
      result.bytes.push_back(12);  // a list of one element
      result.bytes.push_back(1);
    }
    result.bytes.push_back(0);  // null at the bottom
  }
  return result;
}

std::string SoakReplyFault(const std::string& channel, SoakKind kind,
                           const std::vector<uint8_t>& reply) {
  // Only a valid request must get a non-empty reply; for the other kinds silence is accepted.
  if (reply.empty()) return kind == SoakKind::kValid ? "empty reply to a valid request" : "";
  const auto decoded = bt::CodecOf(channel).DecodeMessage(reply);
  // `list` points into `decoded`, which must outlive it.
  const auto* list = decoded ? std::get_if<EncodableList>(decoded.get()) : nullptr;
  if (list == nullptr) return "reply is not a list";
  // An error envelope passes even for a valid request, since Valid sometimes leaves a required
  // option empty.
  if (list->size() != 1 && list->size() != 3) {
    return "reply list has " + std::to_string(list->size()) + " elements";
  }
  if (list->size() == 3 && !std::holds_alternative<std::string>((*list)[0])) {
    return "error reply without a text code";
  }
  return "";
}

}  // namespace soak
}  // namespace kinly
