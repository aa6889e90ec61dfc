// One codec object per serializer, shared by StandardMessageCodec and
// StandardMethodCodec. Internal to the client wrapper.

#ifndef FLUTTER_CODEC_INSTANCES_H_
#define FLUTTER_CODEC_INSTANCES_H_

#include <map>
#include <memory>
#include <mutex>

#include "flutter/standard_codec_serializer.h"

namespace flutter {
namespace internal {

// Returns the codec made for `serializer` (the standard serializer when
// null), creating it with `make(serializer)` on first request. Codecs live
// until the process ends. Any thread.
template <typename Codec, typename Make>
const Codec& CodecForSerializer(const StandardCodecSerializer* serializer, Make make) {
  static std::mutex* const mutex = new std::mutex();
  static auto* const codecs = new std::map<const StandardCodecSerializer*, std::unique_ptr<Codec>>();
  if (serializer == nullptr) serializer = &StandardCodecSerializer::GetInstance();
  std::lock_guard<std::mutex> lock(*mutex);
  std::unique_ptr<Codec>& codec = (*codecs)[serializer];
  if (!codec) codec.reset(make(serializer));
  return *codec;
}

}  // namespace internal
}  // namespace flutter

#endif  // FLUTTER_CODEC_INSTANCES_H_
