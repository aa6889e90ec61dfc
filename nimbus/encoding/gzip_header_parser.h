// A resumable parser for the header of a gzip member.
//
// The parser is fed successive pieces of input and remembers where it stopped,
// so a header split over any number of pieces is recognised like one that
// arrives whole. It checks the magic bytes (0x1F 0x8B) and the compression
// method (8, deflate), skips the modification time, extra flags and operating
// system, and then, for each flag that is set, in this order: the extra field
// (FEXTRA: two-byte little-endian length and that many bytes), the
// zero-terminated file name (FNAME), the zero-terminated comment (FCOMMENT)
// and the two-byte header CRC (FHCRC, not verified). FTEXT and the reserved
// flag bits are ignored.
//
// Not thread-safe: one parser serves one stream on one thread at a time.

#ifndef NIMBUS_ENCODING_GZIP_HEADER_PARSER_H_
#define NIMBUS_ENCODING_GZIP_HEADER_PARSER_H_

#include <cstdint>

namespace nimbus {

class GzipHeaderParser {
 public:
  enum Status {
    kComplete,    // the whole header has been seen
    kIncomplete,  // more input is needed
    kInvalid,     // the input is not the start of a gzip member
  };

  // The flag bits of the FLG byte that the parser acts on.
  static constexpr uint8_t kFlagHeaderCrc = 0x02;
  static constexpr uint8_t kFlagExtra = 0x04;
  static constexpr uint8_t kFlagName = 0x08;
  static constexpr uint8_t kFlagComment = 0x10;

  GzipHeaderParser();

  // Forgets all input: the next byte fed is taken as the first of a header.
  void Reset();

  // Feeds the next `inbuf_len` bytes at `inbuf`. On `kComplete` `*header_end`
  // (when not null) points just past the last header byte within this piece;
  // a parser that was already complete consumes nothing and points at
  // `inbuf`. `kInvalid` is final until `Reset`. A negative `inbuf_len` is an
  // assertion failure ("inbuf_len >= 0") and then counts as an empty piece.
  Status ReadMore(const uint8_t* inbuf, int inbuf_len, const uint8_t** header_end);

 private:
  enum State {
    kId1,
    kId2,
    kMethod,
    kFlags,
    kMtime0,
    kMtime1,
    kMtime2,
    kMtime3,
    kExtraFlags,
    kOs,
    kExtraLengthLow,
    kExtraLengthHigh,
    kExtraData,
    kName,
    kComment,
    kHeaderCrc0,
    kHeaderCrc1,
    kDone,
    kBad,
  };

  // The state that handles the next flagged field, or `kDone`.
  State NextFieldState() const;

  State state_;
  // Flag bits of fields not yet skipped.
  uint8_t pending_flags_;
  uint32_t extra_remaining_;
};

}  // namespace nimbus

#endif  // NIMBUS_ENCODING_GZIP_HEADER_PARSER_H_
