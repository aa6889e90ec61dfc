/*
 * Recognises a gzip header one byte at a time and keeps its place between calls, so a header may
 * be cut at any point. The flags byte is reduced to the optional fields that are present; each
 * field clears its own bit when it has been passed, and the remaining bits decide which state
 * comes next. The done and bad states are left only through a reset.
 */
#include "nimbus/encoding/gzip_header_parser.h"

#include "nimbus/runtime/log.h"

namespace nimbus {
namespace {

constexpr uint8_t kMagic1 = 0x1F;
constexpr uint8_t kMagic2 = 0x8B;
constexpr uint8_t kMethodDeflate = 8;

}  // namespace

GzipHeaderParser::GzipHeaderParser() { Reset(); }

void GzipHeaderParser::Reset() {
  state_ = kId1;
  pending_flags_ = 0;
  extra_remaining_ = 0;
}

// The order of the tests is the order in which gzip lays out the fields. A caller clears the bit
// of a finished field first, or that field would be expected again. Flags 0x18 give `kName`, then
// 0x10 gives `kComment`, then 0 gives `kDone`.
GzipHeaderParser::State GzipHeaderParser::NextFieldState() const {
  if (pending_flags_ & kFlagExtra) return kExtraLengthLow;
  if (pending_flags_ & kFlagName) return kName;
  if (pending_flags_ & kFlagComment) return kComment;
  if (pending_flags_ & kFlagHeaderCrc) return kHeaderCrc0;
  return kDone;
}

GzipHeaderParser::Status GzipHeaderParser::ReadMore(const uint8_t* inbuf, int inbuf_len,
                                                    const uint8_t** header_end) {
  if (inbuf_len < 0) {
    LogAssert("inbuf_len >= 0");
    inbuf_len = 0;
  }
  const uint8_t* pos = inbuf;
  const uint8_t* const end = inbuf + inbuf_len;
  // The state is tested before a byte is taken, so `pos` stops just past the header and the
  // compressed data behind it is not consumed.
  while (pos < end && state_ != kDone && state_ != kBad) {
    const uint8_t byte = *pos++;
    switch (state_) {
      case kId1:
        state_ = byte == kMagic1 ? kId2 : kBad;
        break;
      case kId2:
        state_ = byte == kMagic2 ? kMethod : kBad;
        break;
      case kMethod:
        state_ = byte == kMethodDeflate ? kFlags : kBad;
        break;
      case kFlags:
        pending_flags_ = byte & (kFlagHeaderCrc | kFlagExtra | kFlagName | kFlagComment);
        state_ = kMtime0;
        break;
      case kMtime0:
        state_ = kMtime1;
        break;
      case kMtime1:
        state_ = kMtime2;
        break;
      case kMtime2:
        state_ = kMtime3;
        break;
      case kMtime3:
        state_ = kExtraFlags;
        break;
      case kExtraFlags:
        state_ = kOs;
        break;
      case kOs:
        state_ = NextFieldState();
        break;
      case kExtraLengthLow:
        extra_remaining_ = byte;
        state_ = kExtraLengthHigh;
        break;
      case kExtraLengthHigh:
        extra_remaining_ |= static_cast<uint32_t>(byte) << 8;
        // The bit goes once the length is known, before the data is skipped, so both ways out of
        // the field can call `NextFieldState`. Length bytes 0x05 0x01 give 5 + 256 = 261.
        pending_flags_ &= ~kFlagExtra;
        state_ = extra_remaining_ > 0 ? kExtraData : NextFieldState();
        break;
      case kExtraData: {
        // The byte just read is the first of this run; skip the rest in bulk.
        --pos;
        // With 10 bytes remaining and 4 available, 4 are skipped and the state stays `kExtraData`
        // with 6 left for the next piece.
        const uint32_t available = static_cast<uint32_t>(end - pos);
        const uint32_t skip = available < extra_remaining_ ? available : extra_remaining_;
        pos += skip;
        extra_remaining_ -= skip;
        if (extra_remaining_ == 0) state_ = NextFieldState();
        break;
      }
      case kName:
        if (byte == 0) {
          pending_flags_ &= ~kFlagName;
          state_ = NextFieldState();
        }
        break;
      case kComment:
        if (byte == 0) {
          pending_flags_ &= ~kFlagComment;
          state_ = NextFieldState();
        }
        break;
      case kHeaderCrc0:
        state_ = kHeaderCrc1;
        break;
      case kHeaderCrc1:
        pending_flags_ &= ~kFlagHeaderCrc;
        state_ = NextFieldState();
        break;
      case kDone:
      case kBad:
        break;
    }
  }
  if (state_ == kBad) return kInvalid;
  if (state_ == kDone) {
    if (header_end != nullptr) *header_end = pos;
    return kComplete;
  }
  return kIncomplete;
}

}  // namespace nimbus
