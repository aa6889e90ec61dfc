/*
 * Builds standard-codec bytes by hand, so tests can check the real codec against bytes it did not
 * produce, and picks the codec that belongs to a channel. Str and List put a type byte and a size
 * prefix before their content, while Cat adds nothing, so the results nest freely.
 */
#include "nimbus_core_windows/bridge_test_support.h"

#include "nimbus_core_windows/host_api.h"

namespace nimbus_core_windows {
namespace test_support {
namespace {

// The codec's size prefix: one byte below 254, else a marker and the size in
// two or four little-endian bytes.
void AppendSize(size_t size, Bytes* out) {
  if (size < 254) {
    out->push_back(static_cast<uint8_t>(size));
  } else if (size <= 0xffff) {
    // A size of 300 (0x012c) becomes 254, 0x2c, 0x01.
    out->push_back(254);
    out->push_back(static_cast<uint8_t>(size));
    out->push_back(static_cast<uint8_t>(size >> 8));
  } else {
    out->push_back(255);
    for (int shift = 0; shift < 32; shift += 8) {
      out->push_back(static_cast<uint8_t>(size >> shift));
    }
  }
}

}  // namespace

Bytes Str(const std::string& text) {
  Bytes out{0x07};
  AppendSize(text.size(), &out);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes List(std::initializer_list<Bytes> items) {
  Bytes out{0x0c};
  // The prefix counts elements, not bytes, so each item must be exactly one encoded value.
  AppendSize(items.size(), &out);
  for (const Bytes& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

bool IsCoreChannel(const std::string& channel) {
  return channel.find(".NimbusCoreHostApi.") != std::string::npos;
}

const flutter::StandardMessageCodec& CodecOf(const std::string& channel) {
  return IsCoreChannel(channel) ? NimbusCoreHostApi::GetCodec() : NimbusAppHostApi::GetCodec();
}

}  // namespace test_support
}  // namespace nimbus_core_windows
