// Test helpers for the bridge's wire format (channel names: channel_names.h):
// builders for standard-codec bytes written by hand, and the codec
// that belongs to a channel. For tests only; every call is a pure function.

#ifndef NIMBUS_CORE_WINDOWS_BRIDGE_TEST_SUPPORT_H_
#define NIMBUS_CORE_WINDOWS_BRIDGE_TEST_SUPPORT_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "flutter/standard_message_codec.h"

namespace nimbus_core_windows {
namespace test_support {

using Bytes = std::vector<uint8_t>;

// A string value: type 7, the size in the codec's variable-length form, then
// the UTF-8 bytes.
Bytes Str(const std::string& text);

// The parts one after the other.
Bytes Cat(std::initializer_list<Bytes> parts);

// A list value: type 12, the element count, then the already encoded
// elements.
Bytes List(std::initializer_list<Bytes> items);

// True for the channels of NimbusCoreHostApi, false for those of
// NimbusAppHostApi.
bool IsCoreChannel(const std::string& channel);

// The codec of `channel`: the core codec (with the bridge's custom types) for
// the NimbusCoreHostApi channels, the plain standard codec for the others.
const flutter::StandardMessageCodec& CodecOf(const std::string& channel);

}  // namespace test_support
}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_WINDOWS_BRIDGE_TEST_SUPPORT_H_
