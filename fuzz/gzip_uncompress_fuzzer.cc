// Fuzz target: gzip decompression on arbitrary bytes, one-shot, through
// `GzipUncompress` and in pieces. Besides memory errors (sanitizers) it checks
// that the three agree: a member that decompresses in one go gives the same
// bytes in pieces and through `GzipUncompress`.
//
// The first input byte chooses the piece size; the rest is the member.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nimbus/encoding/zlib_codec.h"

namespace {

// Bounds the output so that a lying trailer cannot make the target allocate
// without limit.
constexpr uint32_t kMaxOutput = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const size_t piece = data[0] + 1;
  const uint8_t* member = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);

  nimbus::ZLib zlib;
  zlib.SetGzipHeaderMode();
  (void)nimbus::ZLib::HasGzipHeader(member, static_cast<int>(length));

  uint32_t expected = nimbus::ZLib::GzipUncompressedLength(member, static_cast<int>(length));
  if (expected > kMaxOutput) expected = kMaxOutput;
  std::vector<uint8_t> whole(expected + 1);
  uint32_t whole_length = expected;
  const int status = zlib.Uncompress(whole.data(), &whole_length, member, length);

  uint8_t* buffer = nullptr;
  uint32_t buffer_length = kMaxOutput;
  const int gzip_status = zlib.GzipUncompress(&buffer, &buffer_length, member, length);
  if ((gzip_status == Z_OK) != (buffer != nullptr)) std::abort();
  if (status == Z_OK) {
    if (gzip_status != Z_OK || buffer_length != whole_length) std::abort();
    for (uint32_t i = 0; i < whole_length; ++i) {
      if (buffer[i] != whole[i]) std::abort();
    }
  }
  std::free(buffer);

  std::vector<uint8_t> chunked;
  std::vector<uint8_t> out(4096);
  bool failed = false;
  for (size_t at = 0; at < length && !failed; at += piece) {
    const uint8_t* next = member + at;
    uint32_t left = static_cast<uint32_t>(length - at < piece ? length - at : piece);
    int chunk_status;
    do {  // a full output buffer is drained before the piece goes on
      uint32_t produced = static_cast<uint32_t>(out.size());
      const uint32_t offered = left;
      chunk_status = zlib.UncompressChunk(out.data(), &produced, next, &left);
      next += offered - left;
      chunked.insert(chunked.end(), out.begin(), out.begin() + produced);
      if (chunked.size() > kMaxOutput) failed = true;
    } while (chunk_status == Z_BUF_ERROR && !failed);
    if (chunk_status != Z_OK) failed = true;
  }
  const bool complete = zlib.UncompressChunkDone() && !failed;
  if (status == Z_OK) {
    if (!complete || chunked.size() != whole_length) std::abort();
    for (uint32_t i = 0; i < whole_length; ++i) {
      if (chunked[i] != whole[i]) std::abort();
    }
  }
  return 0;
}
