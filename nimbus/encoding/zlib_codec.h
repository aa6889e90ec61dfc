// `ZLib`: a stateful deflate/inflate codec over the zlib library.
//
// Three framings: zlib-framed deflate (the default: zlib header and Adler-32
// checksum), raw deflate (`SetNoHeaderMode(true)`), and gzip members
// (`SetGzipHeaderMode()`), whose header and trailer this class writes and
// parses itself; zlib supplies only raw deflate, inflate and CRC-32.
//
// A gzip member as written: 1F 8B 08 00, four zero bytes of modification time,
// 02, FF, the raw deflate data, then the CRC-32 and the length modulo 2^32 of
// the uncompressed data, both little-endian. When reading, any valid header is
// accepted (see gzip_header_parser.h), and the trailer is checked.
//
// Status codes are zlib's: `Z_OK` (0) success, `Z_DATA_ERROR` (-3) bad or
// truncated input, `Z_MEM_ERROR` (-4), `Z_BUF_ERROR` (-5) destination too
// small, `Z_VERSION_ERROR` (-6), others as zlib returns them. After any
// failure the object stays usable and the next operation starts a new stream.
// Problems are logged (nimbus/runtime/log.h) at debug or warning level;
// misuse is an assertion.
//
// The zlib streams are kept between operations and reused (reset instead of
// re-created) while the settings they were created with still apply.
//
// Threads: an object is used by one thread at a time and carries one stream
// (compressing or decompressing) at a time. The static functions may be called
// from any thread.

#ifndef NIMBUS_ENCODING_ZLIB_CODEC_H_
#define NIMBUS_ENCODING_ZLIB_CODEC_H_

#include <zlib.h>

#include <cstdint>

#include "nimbus/encoding/gzip_header_parser.h"

namespace nimbus {

class ZLib {
 public:
  // Size of the gzip header this class writes and of the gzip trailer.
  static constexpr uint32_t kGzipHeaderSize = 10;
  static constexpr uint32_t kGzipFooterSize = 8;

  // Defaults: zlib framing, zlib's default level (-1), window bits 15, memory
  // level 8, no dictionary. No zlib stream exists until first used.
  ZLib();
  ~ZLib();

  ZLib(const ZLib&) = delete;
  ZLib& operator=(const ZLib&) = delete;

  // Switches to gzip members (which implies raw deflate). A stream created
  // with a zlib header is ended; any stream in progress is abandoned. With a
  // preset dictionary set this is an assertion failure ("Incompatible params:
  // require zlib headers with preset dictionary"), after which the mode is
  // set anyway.
  void SetGzipHeaderMode();

  // Turns raw deflate (no zlib header and checksum) on or off. Turning it off
  // also leaves gzip mode, whose members need raw deflate inside. Stream
  // handling and the dictionary assertion as for `SetGzipHeaderMode`.
  void SetNoHeaderMode(bool no_header_mode);

  // Sets a preset dictionary of `length` bytes at `dictionary` (borrowed: it
  // must stay valid while this object uses it; null clears it). Only zlib
  // framing carries the dictionary's identity, so setting one in raw or gzip
  // mode is an assertion failure (text as above), after which it is set anyway.
  void SetDictionary(const uint8_t* dictionary, uint32_t length);

  // Sets the compression level (0 to 9, or -1 for zlib's default). A live
  // compression stream whose other settings still apply keeps being reused,
  // with the new level.
  void SetCompressionLevel(int level);

  // Makes the decompression calls return `Z_STREAM_END` (1) instead of `Z_OK`
  // for the piece in which the compressed stream ends; `Uncompress` and
  // `GzipUncompress` return it for a complete stream whose trailer checked out.
  void SetDontHideStreamEnd();

  // Compresses `source_len` bytes at `source` as one complete stream into
  // `dest`, which has room for `*dest_len` bytes; on success `*dest_len` is the
  // number written (header and trailer included). Returns `Z_BUF_ERROR` when
  // `dest` is too small (in gzip mode also when it has 10 bytes or fewer).
  // Abandons any chunked stream in progress.
  int Compress(uint8_t* dest, uint32_t* dest_len, const uint8_t* source, uint32_t source_len);

  // Compresses one piece of a stream: the first call of a stream starts it
  // (and writes the gzip header in gzip mode), every call consumes the whole
  // piece and flushes its output (zlib's sync flush), so what has been written
  // so far can be decompressed. `*dest_len` as for `Compress`. A destination
  // too small for the piece's output gives `Z_BUF_ERROR` and abandons the
  // stream.
  int CompressChunk(uint8_t* dest, uint32_t* dest_len, const uint8_t* source,
                    uint32_t source_len);

  // Finishes the stream begun by `CompressChunk` (or an empty one when none
  // was begun) and, in gzip mode, appends the trailer. `*dest_len` as above.
  int CompressChunkDone(uint8_t* dest, uint32_t* dest_len);

  // Decompresses one complete stream (in gzip mode one complete member with a
  // matching trailer) from `source` into `dest`, which has room for
  // `*dest_len` bytes; on success `*dest_len` is the number written. Success
  // is `Z_OK`, or `Z_STREAM_END` after `SetDontHideStreamEnd()`. Returns
  // `Z_BUF_ERROR` when `dest` is too small and `Z_DATA_ERROR` for corrupt,
  // truncated or mismatching input or more than 8 bytes after the stream (the
  // debug line shows those bytes in hex, as many as one log line holds).
  // Abandons any chunked stream in progress.
  int Uncompress(uint8_t* dest, uint32_t* dest_len, const uint8_t* source, uint32_t source_len);

  // Decompresses the next piece of a stream. `*source_len` is the piece's size
  // on entry and the number of bytes not consumed on return; `*dest_len` is
  // the room at `dest` on entry and the number written on return. A piece
  // that ends inside the gzip header, or after the stream's end (trailer
  // bytes), writes nothing. `Z_BUF_ERROR` means `dest` filled up before the
  // stream ended: call again with the unconsumed input and more room. Other
  // failures abandon the stream.
  int UncompressChunk(uint8_t* dest, uint32_t* dest_len, const uint8_t* source,
                      uint32_t* source_len);

  // Ends a stream fed through `UncompressChunk`: true when the compressed
  // stream ended and, in gzip mode, a trailer matching the output followed.
  // The next piece starts a new stream either way.
  bool UncompressChunkDone();

  // Gzip mode only (otherwise `Z_VERSION_ERROR`): decompresses the member at
  // `source` into a buffer allocated with `malloc` and sized from the length
  // in its trailer. When that length exceeds `*max_size` nothing is allocated
  // and `*max_size` is unchanged: `Z_MEM_ERROR` for gzip data, `Z_DATA_ERROR`
  // when `source` does not start with a gzip header. Otherwise `*max_size`
  // becomes the trailer's length before decompressing, so it holds that
  // length also when the decompression then fails. Success is `Z_OK` (or
  // `Z_STREAM_END`, as for `Uncompress`): `*out` is the buffer (the caller
  // frees it with `free`) and `*max_size` its length. On failure `*out` is
  // null.
  int GzipUncompress(uint8_t** out, uint32_t* max_size, const uint8_t* source,
                     uint32_t source_len);

  // True when `data` starts with a complete, valid gzip header.
  static bool HasGzipHeader(const uint8_t* data, int length);

  // The little-endian number in the last four bytes (a gzip trailer's length
  // field) when `length` exceeds 4, else 0.
  static uint32_t GzipUncompressedLength(const uint8_t* data, int length);

 private:
  struct Settings {
    const uint8_t* dictionary = nullptr;
    uint32_t dictionary_length = 0;
    int compression_level = Z_DEFAULT_COMPRESSION;
    int window_bits = MAX_WBITS;
    int memory_level = 8;
    bool no_header_mode = false;
    bool gzip_header_mode = false;
    bool dont_hide_stream_end = false;
  };

  // Forgets the stream in progress (first-chunk state, CRC, counts, header
  // parser, trailer). The zlib streams are kept for reuse.
  void ResetStreamState();
  void EndCompressStream();
  void EndUncompressStream();
  // Ends live streams created with a different framing, then resets.
  void ApplyFramingChange();
  void CheckDictionaryFraming();

  int CompressInit();
  int CompressChunkOrAll(uint8_t* dest, uint32_t* dest_len, const uint8_t* source,
                         uint32_t source_len, int flush);
  // Completes a stream finished by `CompressChunkOrAll`: appends the gzip
  // trailer and resets.
  int CompressFinish(uint8_t* dest, uint32_t* dest_len, uint32_t dest_capacity);

  int UncompressInit(uint32_t source_len);
  int UncompressChunkOrAll(uint8_t* dest, uint32_t* dest_len, const uint8_t* source,
                           uint32_t* source_len, int flush);
  // True when the stream ended and the bytes after it form a valid trailer
  // for the current mode.
  bool StreamEndedWithValidFooter() const;

  Settings settings_;
  // The settings each live stream was created with.
  Settings compress_settings_;
  Settings uncompress_settings_;

  z_stream compress_stream_;
  bool compress_initialized_ = false;
  z_stream uncompress_stream_;
  bool uncompress_initialized_ = false;

  bool first_chunk_ = true;
  uint32_t crc_ = 0;
  uint32_t uncompressed_size_ = 0;
  GzipHeaderParser gzip_header_;
  uint8_t gzip_footer_[kGzipFooterSize] = {};
  // -1 until the end of the deflate stream has been seen, then the number of
  // bytes collected after it.
  int gzip_footer_bytes_ = -1;
};

}  // namespace nimbus

#endif  // NIMBUS_ENCODING_ZLIB_CODEC_H_
