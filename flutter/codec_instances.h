// One codec object per serializer, shared by StandardMessageCodec and
// StandardMethodCodec. Internal to the client wrapper.

#ifndef FLUTTER_CODEC_INSTANCES_H_
#define FLUTTER_CODEC_INSTANCES_H_

#include <map>
#include <memory>

#include "base/no_destructor.h"
#include "base/std_mutex.h"
#include "base/thread_annotations.h"
#include "flutter/standard_codec_serializer.h"

namespace flutter {
namespace internal {

// The codecs of one codec type, one per serializer.
template <typename Codec>
struct CodecTable {
  kinly::StdMutex mutex;
  std::map<const StandardCodecSerializer*, std::unique_ptr<Codec>> codecs GUARDED_BY(mutex);
};

// Returns the codec made for `serializer` (the standard serializer when
// null), creating it with `make(serializer)` on first request. Codecs live
// until the process ends. Any thread.
template <typename Codec, typename Make>
const Codec& CodecForSerializer(const StandardCodecSerializer* serializer, Make make) {
  static kinly::NoDestructor<CodecTable<Codec>> table;
  if (serializer == nullptr) serializer = &StandardCodecSerializer::GetInstance();
  kinly::StdMutexLock lock(table->mutex);
  std::unique_ptr<Codec>& codec = table->codecs[serializer];
  if (!codec) codec.reset(make(serializer));
  return *codec;
}

}  // namespace internal
}  // namespace flutter

#endif  // FLUTTER_CODEC_INSTANCES_H_
