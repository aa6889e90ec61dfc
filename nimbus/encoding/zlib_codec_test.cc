/*
 * Checks the `ZLib` codec and `GzipHeaderParser` against zlib itself: what the codec writes is
 * read by a plain `inflate` loop, and what a plain `deflate` writes is read by the codec, so a
 * mistake made alike in both directions of the codec cannot cancel out. Helpers build the sample
 * data, run the codec with an exact destination capacity, damage finished streams and feed streams
 * piecewise; the tests are largely tables of cases run through them. Several tests send good input
 * through the same object right after a failure, because a failed operation must leave no state
 * behind. Where log lines are compared, the capture object has to exist before the call that logs.
 */
#include "nimbus/encoding/zlib_codec.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/encoding/gzip_header_parser.h"
#include "nimbus/runtime/log_capture_test_support.h"

namespace nimbus {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The pointer is borrowed from `s`. Calls such as `Data("x")` build a temporary string that lives
// until the end of the full expression, so the result may be passed to a call there but not
// stored.
const uint8_t* Data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Narrows to the codec's 32-bit length type; the largest sample here is 300000 bytes, far below
// the limit.
uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// Upper limit for compressing `plain` in one go, in whichever framing.
uint32_t RoomFor(const std::string& plain) {
  // `compressBound` allows for zlib framing; a gzip member carries 10 + 8 = 18 bytes of header and
  // trailer instead, which the extra 32 bytes cover.
  return static_cast<uint32_t>(compressBound(plain.size())) + 32;
}

// Runs `Compress` with a destination of `capacity` bytes.
int CompressWith(ZLib* zlib, const std::string& plain, uint32_t capacity, std::string* out) {
  // With a capacity of 0, `&buffer[0]` still refers to the string's terminator, so the pointer is
  // valid although no byte may be written.
  std::string buffer(capacity, '\0');
  // Goes in as the room available and comes back as the number of bytes written.
  uint32_t length = capacity;
  // On failure `*out` is emptied, so a later comparison cannot pass on bytes left over from an
  // earlier call.
  const int status =
      zlib->Compress(reinterpret_cast<uint8_t*>(&buffer[0]), &length, Data(plain), Size(plain));
  *out = status == Z_OK ? buffer.substr(0, length) : std::string();
  return status;
}

// Runs `Uncompress` with a destination of `capacity` bytes.
int UncompressWith(ZLib* zlib, const std::string& packed, uint32_t capacity, std::string* out) {
  std::string buffer(capacity + 1, '\0');  // +1: a valid pointer even for 0
  // Passes the stated capacity, not the buffer's size, so the spare byte is not offered to the
  // codec and a capacity of `Size(plain) - 1` really is one too few.
  uint32_t length = capacity;
  // `Z_STREAM_END` counts as success beside `Z_OK`, because an object set up with
  // `SetDontHideStreamEnd()` returns it for a complete stream.
  const int status =
      zlib->Uncompress(reinterpret_cast<uint8_t*>(&buffer[0]), &length, Data(packed), Size(packed));
  *out = status == Z_OK || status == Z_STREAM_END ? buffer.substr(0, length) : std::string();
  return status;
}

// Uses a new object for each call, so the result does not depend on earlier operations and can
// serve as the expected bytes. It checks with `EXPECT_EQ` because gtest's `ASSERT_` macros need a
// function returning void; after a failure the result is empty.
std::string GzipCompress(const std::string& plain) {
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  std::string packed;
  EXPECT_EQ(CompressWith(&zlib, plain, RoomFor(plain), &packed), Z_OK);
  return packed;
}

// zlib's own reader, independent of the code under test. `window_bits`:
// 16 + 15 for a gzip member, 15 for zlib framing, -15 for raw deflate. Returns
// Z_STREAM_END when one complete stream was read and nothing followed it.
int ReferenceInflate(const std::string& packed, int window_bits, std::string* out,
                     const std::string& dictionary = "") {
  // Zeroing the struct selects zlib's default allocator and gives `inflateInit2` defined input
  // fields to read.
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return Z_STREAM_ERROR;
  // Raw deflate has no header that could ask for a dictionary, so it must be set before the first
  // `inflate`. In zlib framing the stream asks for it, which the loop below handles.
  if (window_bits < 0 && !dictionary.empty()) {
    inflateSetDictionary(&stream, Data(dictionary), Size(dictionary));
  }
  // zlib declares `next_in` as pointing to non-const data by default, though `inflate` does not
  // modify the input.
  stream.next_in = const_cast<Bytef*>(Data(packed));
  stream.avail_in = Size(packed);
  out->clear();
  int status = Z_OK;
  // Each round offers a new 4096-byte buffer, so the 24820-byte text sample takes several. A
  // stream that stops early ends the loop too: with no input left and no progress possible,
  // `inflate` returns `Z_BUF_ERROR`.
  while (status == Z_OK) {
    uint8_t chunk[4096];
    stream.next_out = chunk;
    stream.avail_out = sizeof(chunk);
    status = inflate(&stream, Z_SYNC_FLUSH);
    // `inflate` stops after the zlib header when the stream names a dictionary. A matching one
    // gives `Z_OK` and the loop resumes; one with another checksum gives `Z_DATA_ERROR` and ends
    // it.
    if (status == Z_NEED_DICT && !dictionary.empty()) {
      status = inflateSetDictionary(&stream, Data(dictionary), Size(dictionary));
    }
    // Appends whatever the status is, so the output decoded before an error or an early end is
    // kept. `EachChunkIsFlushed` depends on this.
    out->append(reinterpret_cast<char*>(chunk), sizeof(chunk) - stream.avail_out);
  }
  // Input left over after the end becomes an error; otherwise a good stream followed by stray
  // bytes would pass as complete.
  if (status == Z_STREAM_END && stream.avail_in != 0) status = Z_DATA_ERROR;
  inflateEnd(&stream);
  return status;
}

// Compresses with zlib alone in a single `deflate` call. `window_bits` selects the framing as in
// `ReferenceInflate`.
std::string ReferenceDeflate(const std::string& plain, int window_bits,
                             const std::string& dictionary = "") {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
                         Z_DEFAULT_STRATEGY),
            Z_OK);
  // The dictionary has to be set between initialisation and the first `deflate`. In zlib framing
  // its checksum is then written into the header, which lets a reader ask for it.
  if (!dictionary.empty()) deflateSetDictionary(&stream, Data(dictionary), Size(dictionary));
  // The single `Z_FINISH` call below returns `Z_STREAM_END` only if the whole stream fits, so the
  // buffer is sized above zlib's worst case.
  std::string out(compressBound(plain.size()) + 64, '\0');
  stream.next_in = const_cast<Bytef*>(Data(plain));
  stream.avail_in = Size(plain);
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = Size(out);
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // `total_out` counts header and trailer as well; cutting to it removes the unused zero padding.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Tests pick entries by position: `[2]` is the repetitive text and `[3]` the noise, so new samples
// belong at the end.
std::vector<std::string> SampleInputs() {
  std::string text;
  // The lines repeat every 17, and 17 of them take 10 * 12 + 7 * 13 = 211 bytes. The 2000 lines
  // make 117 * 211 + 133 = 24820 bytes, which compress very well.
  for (int i = 0; i < 2000; ++i) text += "heartbeat " + std::to_string(i % 17) + "\n";
  std::string noise;
  // A fixed seed gives the same bytes on every run, so compressed sizes are repeatable.
  uint32_t state = 12345;
  for (int i = 0; i < 70000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, which this generator relies on. The top
    // byte is used because the low bits of such a generator repeat after short periods.
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 24);
  }
  std::string every_byte;
  // Includes the zero byte and the values from 128 up, so code that stops at a terminator or
  // mishandles signed `char` would show.
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  return {"", "a", text, noise, every_byte, std::string(300000, 'z')};
}

// Characters of a formatted log line that reach the log callback.
constexpr size_t kLogLineLimit = 510;

// Corruptors: each returns a changed copy.
std::string FlipByte(std::string s, long offset) {
  // A negative offset counts from the end: -1 is the last byte and -8 the first byte of a gzip
  // trailer, so in a 100-byte string -8 selects index 92. The offset must lie within the string.
  const size_t at = offset < 0 ? s.size() - static_cast<size_t>(-offset) : static_cast<size_t>(offset);
  // Flipping one bit changes the byte whatever its value, so the copy is sure to differ from the
  // original.
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}
std::string SetByte(std::string s, size_t at, uint8_t value) {
  s[at] = static_cast<char>(value);
  return s;
}
// `count` must not exceed the size: the unsigned subtraction would wrap to a huge number and
// `substr` would return the string uncut.
std::string DropTail(std::string s, size_t count) { return s.substr(0, s.size() - count); }
std::string KeepHead(const std::string& s, size_t count) { return s.substr(0, count); }
// Replaces the trailer's length field.
std::string WithLength(std::string s, uint32_t length) {
  // Writes the low byte first into the last four bytes. The length 24819 (0x60F3) becomes F3 60 00
  // 00. The string needs at least four bytes.
  for (int i = 0; i < 4; ++i) s[s.size() - 4 + i] = static_cast<char>(length >> (8 * i));
  return s;
}

// Upper-case digits without separators, the form in which the expected log lines show bytes.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up do not shift to a negative index into
  // `kDigits`.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

// A gzip header with the given flags and optional fields (MTIME, XFL and OS
// deliberately not what this codec writes).
std::string MakeHeader(uint8_t flags, const std::string& extra, const std::string& name,
                       const std::string& comment) {
  std::string h = {'\x1F', '\x8B', '\x08', static_cast<char>(flags), '\x12', '\x34', '\x56',
                   '\x78', '\x04', '\x03'};
  // The optional fields must follow in this order, fixed by the gzip format: extra field, name,
  // comment, header checksum.
  if (flags & GzipHeaderParser::kFlagExtra) {
    // The length of the extra field is little-endian: 300 (0x012C) is written as 2C 01.
    h += static_cast<char>(extra.size() & 0xFF);
    h += static_cast<char>(extra.size() >> 8);
    h += extra;
  }
  // Adding the character `'\0'` puts a real zero byte into the string; that byte ends the field
  // for the reader.
  if (flags & GzipHeaderParser::kFlagName) h += name + '\0';
  if (flags & GzipHeaderParser::kFlagComment) h += comment + '\0';
  // These two bytes are fixed, not computed from the header, so tests that set this flag expect
  // the parser to step over the field without comparing it.
  if (flags & GzipHeaderParser::kFlagHeaderCrc) h += "\xAB\xCD";
  return h;
}

// ---------------------------------------------------------------------------

TEST(ZLibTest, GzipMembersRoundTripAndAreReadableByZlibsGzipReader) {
  for (const std::string& plain : SampleInputs()) {
    SCOPED_TRACE("input size " + std::to_string(plain.size()));
    const std::string packed = GzipCompress(plain);
    // Header and trailer alone take 10 + 8 = 18 bytes. A failed compression yields an empty
    // string, and the assertion then ends the test before the remaining checks.
    ASSERT_GE(packed.size(), 18u);
    // The explicit length is needed because the literal contains zero bytes; without it the string
    // would end after 1F 8B 08.
    EXPECT_EQ(packed.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF", 10));

    std::string reference;
    // Adding 16 to the window bits makes zlib demand a gzip header and verify the checksum and
    // length in the trailer itself.
    EXPECT_EQ(ReferenceInflate(packed, 16 + MAX_WBITS, &reference), Z_STREAM_END);
    EXPECT_EQ(reference, plain);

    ZLib zlib;
    zlib.SetGzipHeaderMode();
    std::string unpacked;
    // The capacity is exactly the plain size, 0 for the empty sample, so the codec has to
    // recognise the end of the stream with no output room left.
    EXPECT_EQ(UncompressWith(&zlib, packed, Size(plain), &unpacked), Z_OK);
    EXPECT_EQ(unpacked, plain);

    // zlib's own gzip writer uses other header bytes; the member still reads.
    EXPECT_EQ(UncompressWith(&zlib, ReferenceDeflate(plain, 16 + MAX_WBITS), Size(plain),
                             &unpacked),
              Z_OK);
    EXPECT_EQ(unpacked, plain);
  }
}

// Covers the two framings without a gzip wrapper, in both directions; `configure` puts a default
// object into the framing that `reference_window_bits` describes to zlib.
TEST(ZLibTest, ZlibAndRawFramingsInteroperateWithZlib) {
  struct {
    const char* name;
    std::function<void(ZLib*)> configure;
    int reference_window_bits;
  } framings[] = {
      {"zlib", [](ZLib*) {}, MAX_WBITS},
      {"raw", [](ZLib* z) { z->SetNoHeaderMode(true); }, -MAX_WBITS},
  };
  for (const auto& framing : framings) {
    for (const std::string& plain : SampleInputs()) {
      SCOPED_TRACE(std::string(framing.name) + ", input size " + std::to_string(plain.size()));
      ZLib zlib;
      framing.configure(&zlib);
      std::string packed;
      ASSERT_EQ(CompressWith(&zlib, plain, RoomFor(plain), &packed), Z_OK);
      std::string out;
      EXPECT_EQ(ReferenceInflate(packed, framing.reference_window_bits, &out), Z_STREAM_END);
      EXPECT_EQ(out, plain);
      // Reads zlib's stream instead of `packed`, so decompression is tested independently of what
      // the codec wrote.
      EXPECT_EQ(UncompressWith(&zlib, ReferenceDeflate(plain, framing.reference_window_bits),
                               Size(plain), &out),
                Z_OK);
      EXPECT_EQ(out, plain);
    }
  }
}

TEST(ZLibTest, EmptyGzipMemberIsTwentyBytes) {
  const std::string packed = GzipCompress("");
  // The deflate data 03 00 is a final block holding nothing but its end mark. The checksum and
  // length of no data are both zero, which gives 10 + 2 + 8 = 20 bytes.
  EXPECT_EQ(packed, std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF"
                                "\x03\x00"
                                "\x00\x00\x00\x00\x00\x00\x00\x00",
                                20));
}

TEST(ZLibTest, TooSmallDestinationIsBufferErrorAndTheObjectStaysUsable) {
  const std::string plain = SampleInputs()[3];  // incompressible noise
  const std::string expected = GzipCompress(plain);
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  std::string packed;
  // The capacities stop the codec at different places: 0 and 10 leave nothing after the header, 11
  // leaves one byte for deflate data, 100 ends inside the data, size - 8 holds everything but the
  // trailer, and size - 1 lacks only its last byte.
  const uint32_t capacities[] = {0, 10, 11, 100, Size(expected) - 8, Size(expected) - 1};
  for (uint32_t capacity : capacities) {
    EXPECT_EQ(CompressWith(&zlib, plain, capacity, &packed), Z_BUF_ERROR) << capacity;
    // The next call starts a fresh stream and writes the same member.
    ASSERT_EQ(CompressWith(&zlib, plain, RoomFor(plain), &packed), Z_OK) << capacity;
    // Equality with the output of an untouched object shows that no checksum, byte count or
    // pending output survived the failed call.
    EXPECT_EQ(packed, expected) << capacity;
  }
  // Exactly enough room is enough.
  EXPECT_EQ(CompressWith(&zlib, plain, Size(expected), &packed), Z_OK);
  EXPECT_EQ(packed, expected);

  std::string out;
  // The input is good and only the room is one byte short, so the status must be `Z_BUF_ERROR` and
  // not `Z_DATA_ERROR`; the same object then succeeds with one byte more.
  EXPECT_EQ(UncompressWith(&zlib, expected, Size(plain) - 1, &out), Z_BUF_ERROR);
  EXPECT_EQ(UncompressWith(&zlib, expected, Size(plain), &out), Z_OK);
  EXPECT_EQ(out, plain);
}

TEST(ZLibTest, CorruptGzipInputFailsWithDataError) {
  const std::string plain = SampleInputs()[2];
  const std::string good = GzipCompress(plain);
  // The codec counts extra data from the end of the deflate stream, so the trailer comes first in
  // those log lines: one stray byte is reported as 8 + 1 = 9 bytes, and a second member as its
  // size + 8.
  const std::string trailer = good.substr(good.size() - 8);
  // Setting byte 10 to 0xFF marks the first deflate block as final with the reserved type 3.
  // `inflate` fails there before writing anything, which is why the logged `avail_out` equals the
  // full capacity.
  struct {
    const char* name;
    std::string input;
    // The exact lines expected; an empty list means the failure must log nothing.
    std::vector<test_support::TestLogCapture::Line> log;
  } cases[] = {
      {"crc altered", FlipByte(good, -8), {}},
      {"length altered", FlipByte(good, -1), {}},
      {"trailer cut by one", DropTail(good, 1), {}},
      {"trailer missing", DropTail(good, 8), {}},
      {"cut in the middle", KeepHead(good, good.size() / 2), {}},
      {"header only", KeepHead(good, 10), {}},
      {"partial header", KeepHead(good, 5), {}},
      {"empty", "", {}},
      {"not gzip", SetByte(good, 0, 0x78), {}},
      {"second magic byte", SetByte(good, 1, 0x8C), {}},
      {"method not deflate", SetByte(good, 2, 7), {}},
      {"reserved block type",
       SetByte(good, 10, 0xFF),
       {{kLogLevelDebug, "UncompressChunkOrAll: Error: -3 avail_out: " + std::to_string(plain.size())}}},
      {"byte after trailer",
       good + "!",
       {{kLogLevelDebug,
         "UncompressChunkOrAll: Received some extra data, bytes total: 9 bytes: " + Hex(trailer + "!")}}},
      // Every extra byte is shown, not only the first 20.
      {"sixteen bytes after trailer",
       good + "0123456789abcdef",
       {{kLogLevelDebug, "UncompressChunkOrAll: Received some extra data, bytes total: 24 bytes: " +
                             Hex(trailer + "0123456789abcdef")}}},
      {"another member after it",
       good + good,
       {{kLogLevelDebug, "UncompressChunkOrAll: Received some extra data, bytes total: " +
                             std::to_string(good.size() + 8) + " bytes: " + Hex(trailer + good)}}},
      // ... up to what one log line holds.
      {"a kilobyte after trailer",
       good + std::string(1000, 'x'),
       {{kLogLevelDebug, ("UncompressChunkOrAll: Received some extra data, bytes total: 1008 "
                          "bytes: " + Hex(trailer + std::string(1000, 'x')))
                             .substr(0, kLogLineLimit)}}},
  };
  // One object serves the whole table, so state left by one kind of damage would disturb the cases
  // after it.
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so `lines()` holds only what this case logged.
    test_support::TestLogCapture log;
    std::string out;
    EXPECT_EQ(UncompressWith(&zlib, c.input, Size(plain), &out), Z_DATA_ERROR);
    // Compared before the good member is read, so only the failing call contributes.
    EXPECT_EQ(log.lines(), c.log);
    // Each failure leaves the object ready for the next member.
    EXPECT_EQ(UncompressWith(&zlib, good, Size(plain), &out), Z_OK);
    EXPECT_EQ(out, plain);
  }
}

TEST(ZLibTest, TrailingBytesAndTruncationInZlibFraming) {
  const std::string plain = SampleInputs()[2];
  // The last four bytes of this framing are the Adler-32 checksum. Dropping four therefore leaves
  // the data decodable but the end unreached, and flipping the last byte damages only the
  // checksum.
  const std::string good = ReferenceDeflate(plain, MAX_WBITS);
  struct {
    const char* name;
    std::string input;
    int status;
  } cases[] = {
      {"complete", good, Z_OK},
      // Eight bytes after the stream are taken as a trailer and accepted
      // outside gzip mode; any other count up to eight is not.
      {"eight trailing bytes", good + "12345678", Z_OK},
      {"three trailing bytes", good + "123", Z_DATA_ERROR},
      {"nine trailing bytes", good + "123456789", Z_DATA_ERROR},
      {"truncated", DropTail(good, 4), Z_DATA_ERROR},
      {"checksum altered", FlipByte(good, -1), Z_DATA_ERROR},
      {"empty", "", Z_DATA_ERROR},
  };
  ZLib zlib;
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(UncompressWith(&zlib, c.input, Size(plain), &out), c.status) << c.name;
    // Output is compared only on success, since `UncompressWith` empties it otherwise.
    if (c.status == Z_OK) {
      EXPECT_EQ(out, plain) << c.name;
    }
  }
  // Input that stops early is a data error whether or not the output filled up.
  std::string out;
  // In the table the truncated stream fills its output exactly; here the same input leaves 100
  // bytes free. Both must be reported as bad input, not as a small destination.
  EXPECT_EQ(UncompressWith(&zlib, DropTail(good, 4), Size(plain) + 100, &out), Z_DATA_ERROR);
  EXPECT_EQ(UncompressWith(&zlib, KeepHead(good, good.size() / 2), Size(plain), &out), Z_DATA_ERROR);
}

TEST(ZLibTest, AcceptsHeadersWithEveryFlagCombination) {
  const std::string plain = "flagged header payload";
  const std::string member = GzipCompress(plain);
  // The deflate data and the trailer do not depend on the header's contents, so this remainder
  // forms a valid member behind a header built by `MakeHeader`.
  const std::string body = member.substr(ZLib::kGzipHeaderSize);
  const std::string long_extra(300, 'x');  // uses the high byte of XLEN
  // The five flag bits give 32 combinations. `MakeHeader` adds a field for four of them; the fifth
  // must not change where the header ends.
  for (int flags = 0; flags < 32; ++flags) {
    // The empty string tests an extra field that is present with length 0. When the extra flag is
    // clear, `MakeHeader` ignores the value.
    for (const std::string& extra : {std::string(), std::string("ab"), long_extra}) {
      const std::string header = MakeHeader(static_cast<uint8_t>(flags), extra, "name.txt", "a comment");
      SCOPED_TRACE("flags " + std::to_string(flags) + ", extra " + std::to_string(extra.size()));
      const std::string input = header + body;

      ZLib zlib;
      zlib.SetGzipHeaderMode();
      std::string out;
      EXPECT_EQ(UncompressWith(&zlib, input, Size(plain), &out), Z_OK);
      EXPECT_EQ(out, plain);
      EXPECT_TRUE(ZLib::HasGzipHeader(Data(input), static_cast<int>(input.size())));
      // One byte short of the full header must not count as a header, whichever field comes last.
      EXPECT_FALSE(ZLib::HasGzipHeader(Data(header), static_cast<int>(header.size()) - 1));

      // Byte by byte, the parser completes exactly on the last header byte.
      GzipHeaderParser parser;
      // Feeds every header byte but the last in a call of its own, so the parser must carry its
      // position across calls, including inside the two-byte length and the zero-terminated
      // fields.
      for (size_t i = 0; i + 1 < header.size(); ++i) {
        ASSERT_EQ(parser.ReadMore(Data(header) + i, 1, nullptr), GzipHeaderParser::kIncomplete)
            << "byte " << i;
      }
      const uint8_t* end = nullptr;
      // Offers the last header byte together with nine bytes of the body. The parser must stop at
      // the boundary: with a 10-byte header the call starts at offset 9 and `end` must be offset
      // 10.
      ASSERT_EQ(parser.ReadMore(Data(input) + header.size() - 1, 10, &end),
                GzipHeaderParser::kComplete);
      EXPECT_EQ(end, Data(input) + header.size());
    }
  }
}

TEST(ZLibTest, HeaderParserRejectsBadMagicAndAssertsOnNegativeLength) {
  // A wrong byte is invalid as soon as it is seen, so 1E alone is enough, while a correct
  // beginning is merely incomplete. The 14-byte case sets the name flag but lacks the zero that
  // ends the name, so more input is still needed.
  struct {
    std::string input;
    GzipHeaderParser::Status status;
  } cases[] = {
      {"", GzipHeaderParser::kIncomplete},
      {"\x1F", GzipHeaderParser::kIncomplete},
      {"\x1F\x8B\x08\x00\x00\x00\x00\x00\x00", GzipHeaderParser::kIncomplete},
      {std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x00", 10), GzipHeaderParser::kComplete},
      {std::string("\x1F\x8B\x08\x08\x00\x00\x00\x00\x00\x00name", 14), GzipHeaderParser::kIncomplete},
      {"\x1E", GzipHeaderParser::kInvalid},
      {"\x1F\x8A", GzipHeaderParser::kInvalid},
      {"\x1F\x8B\x09", GzipHeaderParser::kInvalid},
      {"PK\x03\x04", GzipHeaderParser::kInvalid},
  };
  for (const auto& c : cases) {
    // A parser keeps its state between calls, so each case needs its own.
    GzipHeaderParser parser;
    EXPECT_EQ(parser.ReadMore(Data(c.input), static_cast<int>(c.input.size()), nullptr), c.status)
        << Hex(c.input);
  }
  // Invalid is final until reset.
  GzipHeaderParser parser;
  const std::string header = MakeHeader(0, "", "", "");
  EXPECT_EQ(parser.ReadMore(Data("x"), 1, nullptr), GzipHeaderParser::kInvalid);
  EXPECT_EQ(parser.ReadMore(Data(header), Size(header), nullptr), GzipHeaderParser::kInvalid);
  parser.Reset();
  EXPECT_EQ(parser.ReadMore(Data(header), Size(header), nullptr), GzipHeaderParser::kComplete);

  test_support::TestLogCapture log;
  GzipHeaderParser fresh;
  // The assertion is logged and the call still returns. The status is incomplete although `header`
  // is a good one, so a negative length does not lead to parsing.
  EXPECT_EQ(fresh.ReadMore(Data(header), -1, nullptr), GzipHeaderParser::kIncomplete);
  EXPECT_THAT(log.lines(), ElementsAre(test_support::TestLogCapture::Line{kLogLevelAssert, "inbuf_len >= 0"}));
}

TEST(ZLibTest, HasGzipHeaderAndUncompressedLength) {
  const std::string member = GzipCompress("twelve bytes");
  EXPECT_TRUE(ZLib::HasGzipHeader(Data(member), static_cast<int>(member.size())));
  // Nine bytes are one fewer than the shortest gzip header.
  EXPECT_FALSE(ZLib::HasGzipHeader(Data(member), 9));
  EXPECT_FALSE(ZLib::HasGzipHeader(Data("plain text"), 10));
  EXPECT_EQ(ZLib::GzipUncompressedLength(Data(member), static_cast<int>(member.size())), 12u);
  // Only the last four bytes count: 02 03 04 05 read low byte first is 0x05040302, and the leading
  // 01 is ignored.
  EXPECT_EQ(ZLib::GzipUncompressedLength(Data("\x01\x02\x03\x04\x05"), 5), 0x05040302u);
  // Four bytes are not enough, as the length must exceed 4; the result is 0 instead of 0x04030201.
  EXPECT_EQ(ZLib::GzipUncompressedLength(Data("\x01\x02\x03\x04"), 4), 0u);
}

// Compresses `plain` in pieces of `piece` bytes with `CompressChunk`.
std::string ChunkedGzip(const std::string& plain, size_t piece) {
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  std::string packed;
  // The `<=` adds a final empty piece when `piece` divides the size: 24820 bytes in one piece of
  // 24820 give a second call with no data, which must succeed too. Empty input likewise gets one
  // call. `substr` allows a start equal to the size.
  for (size_t at = 0; at <= plain.size(); at += piece) {
    const std::string part = plain.substr(at, piece);
    // Each piece ends with a flush, which adds bytes of its own, and the first also carries the
    // gzip header. Too little room would abandon the stream, so the limit for a one-shot stream is
    // raised a little further.
    std::string buffer(RoomFor(part) + 16, '\0');
    uint32_t length = Size(buffer);
    EXPECT_EQ(zlib.CompressChunk(reinterpret_cast<uint8_t*>(&buffer[0]), &length, Data(part),
                                 Size(part)),
              Z_OK);
    packed.append(buffer, 0, length);
  }
  // The earlier pieces are already flushed, so only the closing deflate block and the 8-byte
  // trailer remain; 64 bytes are plenty.
  std::string buffer(64, '\0');
  uint32_t length = Size(buffer);
  EXPECT_EQ(zlib.CompressChunkDone(reinterpret_cast<uint8_t*>(&buffer[0]), &length), Z_OK);
  packed.append(buffer, 0, length);
  return packed;
}

// Decompresses `packed` in input pieces of `piece` bytes into an output buffer
// of `room` bytes, draining on Z_BUF_ERROR. Returns UncompressChunkDone().
bool ChunkedGunzip(ZLib* zlib, const std::string& packed, size_t piece, uint32_t room,
                   std::string* out) {
  out->clear();
  std::vector<uint8_t> buffer(room);
  for (size_t at = 0; at < packed.size(); at += piece) {
    const std::string part = packed.substr(at, piece);
    // Holds the piece's size before the first call and the number of unconsumed bytes after each
    // one.
    uint32_t left = Size(part);
    int status;
    // Repeats the call while the output buffer was the limit. With a room of 1 that means one byte
    // of output per round.
    do {
      // Resumes at the first unconsumed byte: with a piece of 100 bytes and 30 left, at offset 70.
      const uint8_t* next = Data(part) + (part.size() - left);
      // Must be set again each round, because the call overwrites it with the number of bytes
      // written.
      uint32_t length = room;
      status = zlib->UncompressChunk(buffer.data(), &length, next, &left);
      // Appended before the status is looked at, since a call that ends with `Z_BUF_ERROR` has
      // delivered output as well.
      out->append(reinterpret_cast<char*>(buffer.data()), length);
    } while (status == Z_BUF_ERROR);
    // Leaves without calling `UncompressChunkDone`; the codec has abandoned the failed stream, so
    // the caller can reuse the object. `Z_STREAM_END` would count as failure here, so the helper
    // needs an object that hides the stream end.
    if (status != Z_OK) return false;
  }
  return zlib->UncompressChunkDone();
}

TEST(ZLibTest, ChunkedStreamsRoundTripWithAnyPieceSizes) {
  const std::string plain = SampleInputs()[2];
  // Pieces of 1 and 7 bytes are shorter than the 10-byte header and the 8-byte trailer, so both
  // get split across calls. The last size passes the whole text at once.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, plain.size()}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    const std::string packed = ChunkedGzip(plain, piece);
    std::string out;
    // The concatenated pieces must form one single member; leftover bytes would turn the status
    // into `Z_DATA_ERROR`.
    EXPECT_EQ(ReferenceInflate(packed, 16 + MAX_WBITS, &out), Z_STREAM_END);
    EXPECT_EQ(out, plain);

    ZLib zlib;
    zlib.SetGzipHeaderMode();
    // The same object reads the member three times, so `UncompressChunkDone` must leave it ready
    // for a new stream. A room of 1 forces draining, and 1 << 20 exceeds the whole text.
    for (uint32_t room : {1u, 100u, 1u << 20}) {
      EXPECT_TRUE(ChunkedGunzip(&zlib, packed, piece, room, &out)) << room;
      EXPECT_EQ(out, plain) << room;
    }
  }
}

// `CompressChunkDone` is deliberately absent: the buffer holds the gzip header and flushed data,
// without a final block or trailer, so the reference reader runs out of input after decoding the
// piece.
TEST(ZLibTest, EachChunkIsFlushed) {
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  const std::string first = "the first piece";
  std::string buffer(128, '\0');
  uint32_t length = Size(buffer);
  ASSERT_EQ(zlib.CompressChunk(reinterpret_cast<uint8_t*>(&buffer[0]), &length, Data(first),
                               Size(first)),
            Z_OK);
  std::string out;
  // Not a complete member yet, but everything given so far can be read.
  EXPECT_EQ(ReferenceInflate(buffer.substr(0, length), 16 + MAX_WBITS, &out), Z_BUF_ERROR);
  EXPECT_EQ(out, first);
}

TEST(ZLibTest, ChunkedDecompressionChecksTheTrailer) {
  const std::string plain = SampleInputs()[2];
  const std::string packed = GzipCompress(plain);
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  std::string out;
  // Five trailer bytes remain, so the pieces themselves succeed and the failure comes from
  // `UncompressChunkDone`.
  EXPECT_FALSE(ChunkedGunzip(&zlib, DropTail(packed, 3), 100, 4096, &out));
  EXPECT_FALSE(ChunkedGunzip(&zlib, FlipByte(packed, -6), 100, 4096, &out));
  // Twenty bytes are the trailer and the last 12 bytes of deflate data, so the end of the stream
  // is not reached at all.
  EXPECT_FALSE(ChunkedGunzip(&zlib, DropTail(packed, 20), 100, 4096, &out));
  EXPECT_TRUE(ChunkedGunzip(&zlib, packed, 100, 4096, &out));

  // Bytes beyond the trailer, arriving in a later piece, fail the stream.
  test_support::TestLogCapture log;
  // The first piece stops four bytes before the end of the member. The second brings those four
  // bytes, which complete the trailer, and then "xyz", so exactly 3 bytes are reported as extra.
  EXPECT_FALSE(ChunkedGunzip(&zlib, packed + "xyz", packed.size() - 4, 1 << 20, &out));
  EXPECT_THAT(log.lines(),
              ElementsAre(test_support::TestLogCapture::Line{
                  kLogLevelDebug,
                  "UncompressChunkOrAll: Received 3 extra bytes after gzip footer: " + Hex("xyz")}));
}

TEST(ZLibTest, DontHideStreamEndReportsTheEnd) {
  const std::string plain = "end of stream";
  const std::string packed = ReferenceDeflate(plain, MAX_WBITS);
  for (bool dont_hide : {false, true}) {
    ZLib zlib;
    if (dont_hide) zlib.SetDontHideStreamEnd();
    uint8_t buffer[64];
    uint32_t length = sizeof(buffer);
    // Comes back as the number of unconsumed bytes; the whole stream is passed in one piece, so
    // the end falls in this first call.
    uint32_t left = Size(packed);
    EXPECT_EQ(zlib.UncompressChunk(buffer, &length, Data(packed), &left),
              dont_hide ? Z_STREAM_END : Z_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), plain);
    // Must be true with either setting: `SetDontHideStreamEnd` changes the status of the piece,
    // not the judgement of the finished stream.
    EXPECT_TRUE(zlib.UncompressChunkDone());
  }
}

// One-shot decompression reports the stream end only after the trailer has
// been checked; a bad trailer is a data error either way.
TEST(ZLibTest, OneShotUncompressReportsTheEndAfterCheckingTheTrailer) {
  const std::string plain = SampleInputs()[2];
  const std::string zlib_framed = ReferenceDeflate(plain, MAX_WBITS);
  const std::string gzip = GzipCompress(plain);
  // `hidden` and `shown` are the statuses expected without and with `SetDontHideStreamEnd()`. They
  // differ only for good streams; damage gives `Z_DATA_ERROR` in both.
  struct {
    const char* name;
    bool gzip_mode;
    std::string input;
    int hidden;
    int shown;
  } cases[] = {
      {"zlib framing", false, zlib_framed, Z_OK, Z_STREAM_END},
      {"zlib framing, eight trailing bytes", false, zlib_framed + "12345678", Z_OK, Z_STREAM_END},
      {"zlib framing, checksum altered", false, FlipByte(zlib_framed, -1), Z_DATA_ERROR,
       Z_DATA_ERROR},
      {"zlib framing, three trailing bytes", false, zlib_framed + "123", Z_DATA_ERROR,
       Z_DATA_ERROR},
      {"gzip", true, gzip, Z_OK, Z_STREAM_END},
      {"gzip, crc altered", true, FlipByte(gzip, -8), Z_DATA_ERROR, Z_DATA_ERROR},
      {"gzip, length altered", true, FlipByte(gzip, -1), Z_DATA_ERROR, Z_DATA_ERROR},
      {"gzip, trailer cut by one", true, DropTail(gzip, 1), Z_DATA_ERROR, Z_DATA_ERROR},
      {"gzip, trailer missing", true, DropTail(gzip, 8), Z_DATA_ERROR, Z_DATA_ERROR},
  };
  for (const auto& c : cases) {
    for (bool dont_hide : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (dont_hide ? ", end shown" : ", end hidden"));
      ZLib zlib;
      if (c.gzip_mode) zlib.SetGzipHeaderMode();
      if (dont_hide) zlib.SetDontHideStreamEnd();
      std::string out;
      const int expected = dont_hide ? c.shown : c.hidden;
      EXPECT_EQ(UncompressWith(&zlib, c.input, Size(plain), &out), expected);
      if (expected != Z_DATA_ERROR) {
        EXPECT_EQ(out, plain);
      }
      // The object stays usable after either outcome.
      EXPECT_EQ(UncompressWith(&zlib, c.gzip_mode ? gzip : zlib_framed, Size(plain), &out),
                dont_hide ? Z_STREAM_END : Z_OK);
    }
  }
}

TEST(ZLibTest, GzipUncompressSizesItsBufferFromTheTrailer) {
  const std::string plain = SampleInputs()[2];
  const std::string packed = GzipCompress(plain);
  // `size_after`: `*max_size` on return. It holds the trailer's length once
  // that is within the maximum, also when the uncompression then fails.
  struct {
    const char* name;
    bool gzip_mode;
    std::string input;
    // In the case with a large tail, the last four bytes read as the length 0x7FFFFFFF, above the
    // limit of 1 << 20. The absence of a gzip header then decides for `Z_DATA_ERROR` over
    // `Z_MEM_ERROR`.
    uint32_t max_size;
    // A length understated by one gives a buffer of 24819 bytes, which fills up before the stream
    // ends: `Z_BUF_ERROR`. Overstated by one, the data fits and the length comparison in the
    // trailer fails instead: `Z_DATA_ERROR`.
    int status;
    uint32_t size_after;
    std::vector<test_support::TestLogCapture::Line> log;
  } cases[] = {
      {"fits", true, packed, Size(plain), Z_OK, Size(plain), {}},
      {"fits with room to spare", true, packed, 1 << 20, Z_OK, Size(plain), {}},
      {"empty member", true, GzipCompress(""), 0, Z_OK, 0, {}},
      {"larger than allowed", true, packed, Size(plain) - 1, Z_MEM_ERROR, Size(plain) - 1,
       {{kLogLevelDebug, "Uncompressed size " + std::to_string(plain.size()) +
                             " exceeds maximum expected size " + std::to_string(plain.size() - 1)}}},
      {"not gzip, large tail", true, "plain text that is not gzip\xFF\xFF\xFF\x7F", 1 << 20,
       Z_DATA_ERROR, 1 << 20, {{kLogLevelDebug, "Attempted to un-gzip data that is not gzipped."}}},
      // A trailer that lies about the length is caught either way.
      {"length understated", true, WithLength(packed, Size(plain) - 1), 1 << 20,
       Z_BUF_ERROR, Size(plain) - 1, {}},
      {"length overstated", true, WithLength(packed, Size(plain) + 1), 1 << 20,
       Z_DATA_ERROR, Size(plain) + 1, {}},
      {"crc altered", true, FlipByte(packed, -8), 1 << 20, Z_DATA_ERROR, Size(plain), {}},
      {"not in gzip mode", false, packed, 1 << 20, Z_VERSION_ERROR, 1 << 20, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZLib zlib;
    if (c.gzip_mode) zlib.SetGzipHeaderMode();
    test_support::TestLogCapture log;
    uint8_t* out = reinterpret_cast<uint8_t*>(&zlib);  // must be overwritten
    uint32_t size = c.max_size;
    const int status = zlib.GzipUncompress(&out, &size, Data(c.input), Size(c.input));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(size, c.size_after);
    EXPECT_EQ(log.lines(), c.log);
    if (status == Z_OK) {
      ASSERT_NE(out, nullptr);
      // The empty member is the one successful case with a maximum of 0; the others that succeed
      // contain `plain`.
      const std::string expected = c.max_size == 0 ? "" : plain;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), expected);
      // The buffer comes from `malloc` and belongs to the caller on success, so it is released
      // with `free`, not `delete[]`.
      std::free(out);
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
}

// With the stream end shown, a good member is handed out with that status;
// a bad one still fails without a buffer.
TEST(ZLibTest, GzipUncompressWithTheStreamEndShown) {
  const std::string plain = SampleInputs()[2];
  const std::string packed = GzipCompress(plain);
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  zlib.SetDontHideStreamEnd();

  uint8_t* out = nullptr;
  uint32_t size = 1 << 20;
  ASSERT_EQ(zlib.GzipUncompress(&out, &size, Data(packed), Size(packed)), Z_STREAM_END);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), plain);
  std::free(out);

  const std::string bad = FlipByte(packed, -8);
  // The first call replaced `size` with the member's length, so the limit has to be set again.
  size = 1 << 20;
  EXPECT_EQ(zlib.GzipUncompress(&out, &size, Data(bad), Size(bad)), Z_DATA_ERROR);
  // `out` still held the address of the freed buffer before this call, so the check also shows
  // that failure overwrites the pointer.
  EXPECT_EQ(out, nullptr);
}

TEST(ZLibTest, PresetDictionaryInZlibFraming) {
  // The codec only borrows the dictionary. Declared before `zlib`, the string is destroyed after
  // it and stays valid throughout.
  const std::string dictionary = "heartbeat agent dates version ";
  const std::string plain = "heartbeat dates heartbeat agent version heartbeat";
  ZLib zlib;
  zlib.SetDictionary(Data(dictionary), Size(dictionary));
  std::string packed;
  ASSERT_EQ(CompressWith(&zlib, plain, RoomFor(plain), &packed), Z_OK);
  std::string out;
  // The header names the dictionary, so the reference reader first gets `Z_NEED_DICT` and supplies
  // it then.
  EXPECT_EQ(ReferenceInflate(packed, MAX_WBITS, &out, dictionary), Z_STREAM_END);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(UncompressWith(&zlib, packed, Size(plain), &out), Z_OK);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(UncompressWith(&zlib, ReferenceDeflate(plain, MAX_WBITS, dictionary), Size(plain), &out),
            Z_OK);
  EXPECT_EQ(out, plain);

  // Without the dictionary the stream cannot be read.
  test_support::TestLogCapture log;
  ZLib plain_zlib;
  // zlib's request for a dictionary is passed on as the status, 2. No output has been written at
  // that point, so the log shows the full capacity.
  EXPECT_EQ(UncompressWith(&plain_zlib, packed, Size(plain), &out), Z_NEED_DICT);
  EXPECT_THAT(log.lines(),
              ElementsAre(test_support::TestLogCapture::Line{
                  kLogLevelDebug,
                  "UncompressChunkOrAll: Error: 2 avail_out: " + std::to_string(plain.size())}));
}

TEST(ZLibTest, PresetDictionaryInRawFramingAfterTheAssertion) {
  // Raw streams cannot name their dictionary, which is why the combination is
  // an assertion; a caller whose log returns still gets working streams.
  const std::string dictionary = "heartbeat agent dates version ";
  const std::string plain = "heartbeat dates heartbeat agent version heartbeat";
  // Must be in place before `SetDictionary`, the call that raises the assertion.
  test_support::TestLogCapture log;
  ZLib zlib;
  zlib.SetNoHeaderMode(true);
  zlib.SetDictionary(Data(dictionary), Size(dictionary));
  std::string packed;
  ASSERT_EQ(CompressWith(&zlib, plain, RoomFor(plain), &packed), Z_OK);
  std::string out;
  // With negative window bits the helper sets the dictionary before reading, since a raw stream
  // gives no sign that one is needed.
  EXPECT_EQ(ReferenceInflate(packed, -MAX_WBITS, &out, dictionary), Z_STREAM_END);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(UncompressWith(&zlib, packed, Size(plain), &out), Z_OK);
  EXPECT_EQ(out, plain);
  // The single line comes from setting the dictionary; compressing and decompressing afterwards
  // must not repeat the assertion.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(ZLibTest, DictionaryWithoutZlibHeadersIsAnAssertion) {
  // Static storage lets the lambdas below use the array without capturing it. They pass length 10,
  // which leaves out the literal's terminating zero.
  static const uint8_t kDictionary[] = "dictionary";
  const test_support::TestLogCapture::Line kAssertion{
      kLogLevelAssert, "Incompatible params: require zlib headers with preset dictionary"};
  struct {
    const char* name;
    // Each pair is tried in both orders, because either the mode or the dictionary may be set last
    // and the later call has to notice the conflict. Switching raw mode on and off again restores
    // zlib headers, so a dictionary is then accepted silently.
    std::function<void(ZLib*)> steps;
    bool asserts;
  } cases[] = {
      {"dictionary then gzip", [](ZLib* z) { z->SetDictionary(kDictionary, 10); z->SetGzipHeaderMode(); }, true},
      {"gzip then dictionary", [](ZLib* z) { z->SetGzipHeaderMode(); z->SetDictionary(kDictionary, 10); }, true},
      {"dictionary then raw", [](ZLib* z) { z->SetDictionary(kDictionary, 10); z->SetNoHeaderMode(true); }, true},
      {"raw then dictionary", [](ZLib* z) { z->SetNoHeaderMode(true); z->SetDictionary(kDictionary, 10); }, true},
      {"dictionary in zlib framing", [](ZLib* z) { z->SetNoHeaderMode(false); z->SetDictionary(kDictionary, 10); }, false},
      {"raw off again", [](ZLib* z) { z->SetNoHeaderMode(true); z->SetNoHeaderMode(false); z->SetDictionary(kDictionary, 10); }, false},
  };
  for (const auto& c : cases) {
    test_support::TestLogCapture log;
    ZLib zlib;
    c.steps(&zlib);
    if (c.asserts) {
      EXPECT_THAT(log.lines(), ElementsAre(kAssertion)) << c.name;
    } else {
      EXPECT_THAT(log.lines(), IsEmpty()) << c.name;
    }
  }
}

TEST(ZLibTest, OneObjectFollowsChangesOfFramingAndLevel) {
  const std::string plain = SampleInputs()[2];
  // The steps build on each other: each changes one setting of the same object and inherits the
  // rest, so "raw, level 0" gets its level from the step before. Reordering them changes what is
  // tested.
  struct Step {
    const char* name;
    std::function<void(ZLib*)> change;
    int reference_window_bits;
  };
  const Step steps[] = {
      {"gzip", [](ZLib* z) { z->SetGzipHeaderMode(); }, 16 + MAX_WBITS},
      {"zlib", [](ZLib* z) { z->SetNoHeaderMode(false); }, MAX_WBITS},
      {"zlib, level 0", [](ZLib* z) { z->SetCompressionLevel(0); }, MAX_WBITS},
      {"raw, level 0", [](ZLib* z) { z->SetNoHeaderMode(true); }, -MAX_WBITS},
      {"raw, level 9", [](ZLib* z) { z->SetCompressionLevel(9); }, -MAX_WBITS},
      {"gzip, level 9", [](ZLib* z) { z->SetGzipHeaderMode(); }, 16 + MAX_WBITS},
      {"gzip, level 1", [](ZLib* z) { z->SetCompressionLevel(1); }, 16 + MAX_WBITS},
  };
  ZLib zlib;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(&zlib);
    for (int round = 0; round < 2; ++round) {  // the second round reuses the streams
      std::string packed;
      ASSERT_EQ(CompressWith(&zlib, plain, RoomFor(plain), &packed), Z_OK);
      std::string out;
      // zlib's own reader confirms the framing really changed; reading back with the same object
      // alone could not reveal a codec stuck in the old framing.
      EXPECT_EQ(ReferenceInflate(packed, step.reference_window_bits, &out), Z_STREAM_END);
      EXPECT_EQ(out, plain);
      EXPECT_EQ(UncompressWith(&zlib, packed, Size(plain), &out), Z_OK);
      EXPECT_EQ(out, plain);
      // The expected size depends on the step's name, so the text "level 0" must stay in the names
      // of steps that run at that level.
      if (std::string(step.name).find("level 0") != std::string::npos) {
        EXPECT_GT(packed.size(), plain.size());  // stored blocks
      } else {
        // The repetitive text must shrink below 24820 / 4 = 6205 bytes, which fails if level 0 is
        // still in force after a change of level.
        EXPECT_LT(packed.size(), plain.size() / 4);
      }
    }
  }
}

}  // namespace
}  // namespace nimbus
