/*
 * Compresses and decompresses with zlib, in one call or in chunks, and adds gzip framing itself
 * around raw deflate data. Both directions start a stream on its first chunk, run zlib over the
 * piece, and keep a running CRC and length that are written to the gzip footer or compared with
 * it. That state is shared by compression and decompression, so one object can work on only one
 * stream at a time. The zlib streams outlive a single run and are reused while the settings they
 * were built with still fit. Setters only store values; these reach zlib when the next stream
 * starts.
 */
#include "nimbus/encoding/zlib_codec.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "nimbus/runtime/log.h"

namespace nimbus {
namespace {

constexpr uint8_t kGzipHeader[ZLib::kGzipHeaderSize] = {
    0x1F, 0x8B,              // magic
    0x08,                    // deflate
    0x00,                    // no flags
    0x00, 0x00, 0x00, 0x00,  // no modification time
    0x02,                    // extra flags
    0xFF,                    // operating system unknown
};

// Stray bytes are shown in log lines as hex, so that binary input cannot
// break a log line. Bytes after a gzip footer are shown up to this many.
constexpr uint32_t kMaxLoggedFooterBytes = 20;
// Extra data after the stream is shown in full; a log line keeps at most 510
// characters, so hex beyond this many bytes could never be seen and is not
// built (the input may be gigabytes long).
constexpr uint32_t kMaxLoggedExtraBytes = 256;

// The first `count` bytes at `bytes` as hex, but at most `limit` of them.
std::string HexPrefix(const uint8_t* bytes, uint32_t count, uint32_t limit) {
  // The high half of each byte comes first: 0x1F 0x8B becomes "1F8B".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (count > limit) count = limit;
  std::string text;
  text.reserve(2 * static_cast<size_t>(count));
  for (uint32_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Written byte by byte, so the result does not depend on the byte order of the machine: 0x01020304
// becomes 04 03 02 01.
void PutLittleEndian32(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetLittleEndian32(const uint8_t* in) {
  // Each byte is widened to unsigned before the shift; as a promoted signed int, a top byte of
  // 0x80 or more would not fit after shifting by 24.
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, uint32_t length) {
  // zlib's `crc32` returns its start value when given a null buffer, which would wipe out the
  // running CRC. `CompressChunkDone` passes exactly such an empty null piece.
  if (length == 0) return crc;
  return static_cast<uint32_t>(crc32(crc, data, length));
}

}  // namespace

ZLib::ZLib() {
  // Null allocator fields make zlib use its default allocation functions; they must be set before
  // the init calls.
  std::memset(&compress_stream_, 0, sizeof(compress_stream_));
  std::memset(&uncompress_stream_, 0, sizeof(uncompress_stream_));
  ResetStreamState();
}

ZLib::~ZLib() {
  EndCompressStream();
  EndUncompressStream();
}

// Forgets the position in the current stream but leaves the zlib streams allocated. `first_chunk_`
// makes the next call prepare them again. A footer count of -1 means the compressed data has not
// ended; from 0 upwards it counts the trailer bytes collected.
void ZLib::ResetStreamState() {
  first_chunk_ = true;
  crc_ = Crc32(0, nullptr, 0);
  uncompressed_size_ = 0;
  gzip_header_.Reset();
  gzip_footer_bytes_ = -1;
}

// Does nothing when no stream is live, so error paths and the destructor can call it freely.
// Zeroing leaves the structure ready for another init.
void ZLib::EndCompressStream() {
  if (!compress_initialized_) return;
  deflateEnd(&compress_stream_);
  std::memset(&compress_stream_, 0, sizeof(compress_stream_));
  compress_initialized_ = false;
}

void ZLib::EndUncompressStream() {
  if (!uncompress_initialized_) return;
  inflateEnd(&uncompress_stream_);
  std::memset(&uncompress_stream_, 0, sizeof(uncompress_stream_));
  uncompress_initialized_ = false;
}

// Runs after a setter has stored its values, so the clash is noticed whichever of the two settings
// came last.
void ZLib::CheckDictionaryFraming() {
  if (settings_.dictionary != nullptr && settings_.no_header_mode) {
    LogAssert("Incompatible params: require zlib headers with preset dictionary");
  }
}

// Drops streams built for the other framing. Switching between gzip and headerless mode keeps
// them, because both use raw deflate. The stream position is reset in every case, so a mode change
// in the middle of a chunked stream abandons that stream.
void ZLib::ApplyFramingChange() {
  if (compress_initialized_ && compress_settings_.no_header_mode != settings_.no_header_mode) {
    EndCompressStream();
  }
  if (uncompress_initialized_ &&
      uncompress_settings_.no_header_mode != settings_.no_header_mode) {
    EndUncompressStream();
  }
  ResetStreamState();
}

void ZLib::SetGzipHeaderMode() {
  // zlib must produce and read raw deflate here, since the gzip header and footer are handled by
  // this class.
  settings_.no_header_mode = true;
  settings_.gzip_header_mode = true;
  CheckDictionaryFraming();
  ApplyFramingChange();
}

void ZLib::SetNoHeaderMode(bool no_header_mode) {
  settings_.no_header_mode = no_header_mode;
  // Turning headerless mode off also ends gzip mode, which depends on it; turning it on leaves
  // gzip mode as it was.
  if (!no_header_mode) settings_.gzip_header_mode = false;
  CheckDictionaryFraming();
  ApplyFramingChange();
}

// Keeps the pointer, not a copy: the bytes must stay valid and unchanged while streams use them,
// as they are read again for each new stream.
void ZLib::SetDictionary(const uint8_t* dictionary, uint32_t length) {
  settings_.dictionary = dictionary;
  settings_.dictionary_length = dictionary != nullptr ? length : 0;
  CheckDictionaryFraming();
}

void ZLib::SetCompressionLevel(int level) { settings_.compression_level = level; }

void ZLib::SetDontHideStreamEnd() { settings_.dont_hide_stream_end = true; }

// ---------------------------------------------------------------------------
// Compression

int ZLib::CompressInit() {
  // A live stream is reused if everything but the level matches. `deflateReset` stands last in the
  // condition, so it runs only when the settings agree; if it fails, the stream is rebuilt below.
  if (compress_initialized_) {
    const Settings& live = compress_settings_;
    if (live.dictionary != settings_.dictionary ||
        live.dictionary_length != settings_.dictionary_length ||
        live.window_bits != settings_.window_bits ||
        live.memory_level != settings_.memory_level ||
        live.no_header_mode != settings_.no_header_mode ||
        deflateReset(&compress_stream_) != Z_OK) {
      EndCompressStream();
    }
  }
  // The level is the one setting changed on a live stream. This comes right after the reset, when
  // no input is pending that would have to be flushed with the old level.
  if (compress_initialized_ && compress_settings_.compression_level != settings_.compression_level &&
      deflateParams(&compress_stream_, settings_.compression_level, Z_DEFAULT_STRATEGY) != Z_OK) {
    EndCompressStream();
  }
  if (!compress_initialized_) {
    // Negative window bits ask zlib for raw deflate without its own header and checksum: 15 gives
    // the zlib format, -15 the raw one.
    const int window = settings_.no_header_mode ? -settings_.window_bits : settings_.window_bits;
    const int err = deflateInit2(&compress_stream_, settings_.compression_level, Z_DEFLATED,
                                 window, settings_.memory_level, Z_DEFAULT_STRATEGY);
    if (err != Z_OK) {
      std::memset(&compress_stream_, 0, sizeof(compress_stream_));
      return err;
    }
    compress_initialized_ = true;
  }
  // Remembers what the stream was built with, for the comparison at the next start.
  compress_settings_ = settings_;
  return Z_OK;
}

// `*dest_len` holds the capacity on entry and the number of bytes written on return. A failure
// once the stream has begun discards it, so the next call starts a new one.
int ZLib::CompressChunkOrAll(uint8_t* dest, uint32_t* dest_len, const uint8_t* source,
                             uint32_t source_len, int flush) {
  const uint32_t capacity = *dest_len;
  *dest_len = 0;
  uint32_t header_len = 0;
  if (first_chunk_) {
    int err = CompressInit();
    if (err != Z_OK) return err;
    if (settings_.gzip_header_mode) {
      // At least one byte must be left after the header for deflate to write to. `first_chunk_` is
      // still set here, so a later call starts from the beginning.
      if (capacity <= kGzipHeaderSize) return Z_BUF_ERROR;
      std::memcpy(dest, kGzipHeader, kGzipHeaderSize);
      header_len = kGzipHeaderSize;
      crc_ = Crc32(0, nullptr, 0);
    }
    // zlib accepts the dictionary only before the first input, and a reset stream has forgotten
    // it, so it is supplied for every stream.
    if (settings_.dictionary != nullptr) {
      err = deflateSetDictionary(&compress_stream_, settings_.dictionary,
                                 settings_.dictionary_length);
      if (err != Z_OK) {
        EndCompressStream();
        ResetStreamState();
        return err;
      }
    }
    uncompressed_size_ = 0;
    first_chunk_ = false;
  }

  z_stream& stream = compress_stream_;
  // zlib declares the input pointer non-const, but deflate only reads through it.
  stream.next_in = const_cast<Bytef*>(source);
  stream.avail_in = source_len;
  stream.next_out = dest + header_len;
  stream.avail_out = capacity - header_len;
  const int err = deflate(&stream, flush);

  // The CRC and length cover only the bytes deflate took in. The length wraps at 2^32, which is
  // how gzip defines its size field.
  const uint32_t consumed = source_len - stream.avail_in;
  if (settings_.gzip_header_mode) crc_ = Crc32(crc_, source, consumed);
  uncompressed_size_ += consumed;
  *dest_len = capacity - stream.avail_out;

  bool complete;
  if (flush == Z_FINISH) {
    complete = err == Z_STREAM_END;
  } else {
    // A flush that exactly fills the destination may have left output
    // behind, so a piece only succeeds with room to spare. Z_BUF_ERROR with
    // room and no input means there was nothing to flush.
    complete = (err == Z_OK || err == Z_BUF_ERROR) && stream.avail_in == 0 &&
               stream.avail_out > 0;
  }
  if (complete) return Z_OK;
  // Output may be cut off at this point, so the stream cannot be continued. A full destination
  // reported by zlib as `Z_OK` is returned as `Z_BUF_ERROR`.
  EndCompressStream();
  ResetStreamState();
  return err == Z_OK || err == Z_BUF_ERROR ? Z_BUF_ERROR : err;
}

// Appends the gzip footer, CRC first and then length, and closes the stream. `dest_capacity` is
// the original room, since `*dest_len` by now holds the bytes written: with capacity 30 and 25
// written, the 5 bytes left cannot take the footer and the result is `Z_BUF_ERROR`.
int ZLib::CompressFinish(uint8_t* dest, uint32_t* dest_len, uint32_t dest_capacity) {
  if (settings_.gzip_header_mode) {
    if (dest_capacity - *dest_len < kGzipFooterSize) {
      ResetStreamState();
      return Z_BUF_ERROR;
    }
    PutLittleEndian32(crc_, dest + *dest_len);
    PutLittleEndian32(uncompressed_size_, dest + *dest_len + 4);
    *dest_len += kGzipFooterSize;
  }
  ResetStreamState();
  return Z_OK;
}

int ZLib::Compress(uint8_t* dest, uint32_t* dest_len, const uint8_t* source,
                   uint32_t source_len) {
  ResetStreamState();
  // Saved first because the next call replaces `*dest_len` with the count written.
  const uint32_t capacity = *dest_len;
  const int err = CompressChunkOrAll(dest, dest_len, source, source_len, Z_FINISH);
  if (err != Z_OK) return err;
  return CompressFinish(dest, dest_len, capacity);
}

int ZLib::CompressChunk(uint8_t* dest, uint32_t* dest_len, const uint8_t* source,
                        uint32_t source_len) {
  // A sync flush ends the output on a byte boundary, so a reader can decode everything fed so far
  // without waiting for later chunks.
  return CompressChunkOrAll(dest, dest_len, source, source_len, Z_SYNC_FLUSH);
}

int ZLib::CompressChunkDone(uint8_t* dest, uint32_t* dest_len) {
  const uint32_t capacity = *dest_len;
  // Finishing needs no input. If no chunk came before, this call also starts the stream and yields
  // a valid empty one.
  const int err = CompressChunkOrAll(dest, dest_len, nullptr, 0, Z_FINISH);
  if (err != Z_OK) return err;
  return CompressFinish(dest, dest_len, capacity);
}

// ---------------------------------------------------------------------------
// Decompression

int ZLib::UncompressInit(uint32_t source_len) {
  const int window = settings_.no_header_mode ? -settings_.window_bits : settings_.window_bits;
  if (uncompress_initialized_ &&
      (uncompress_settings_.dictionary != settings_.dictionary ||
       uncompress_settings_.dictionary_length != settings_.dictionary_length ||
       inflateReset2(&uncompress_stream_, window) != Z_OK)) {
    EndUncompressStream();
  }
  if (!uncompress_initialized_) {
    const int err = inflateInit2(&uncompress_stream_, window);
    if (err != Z_OK) {
      std::memset(&uncompress_stream_, 0, sizeof(uncompress_stream_));
      LogWarning("ZLib: UncompressInit: Error: %d SourceLen: %d", err,
                 static_cast<int>(source_len));
      return err;
    }
    uncompress_initialized_ = true;
  }
  uncompress_settings_ = settings_;
  // Raw streams carry no dictionary request, so the dictionary goes in now.
  if (settings_.no_header_mode && settings_.dictionary != nullptr) {
    const int err = inflateSetDictionary(&uncompress_stream_, settings_.dictionary,
                                         settings_.dictionary_length);
    if (err != Z_OK) {
      LogWarning("inflateSetDictionary: Error: %d dict_len: %d", err,
                 static_cast<int>(settings_.dictionary_length));
      EndUncompressStream();
      return err;
    }
  }
  return Z_OK;
}

// Both lengths work in two directions: `*dest_len` goes from capacity to bytes produced,
// `*source_len` from bytes offered to bytes left unread. `Z_OK` alone does not say that the stream
// has ended.
int ZLib::UncompressChunkOrAll(uint8_t* dest, uint32_t* dest_len, const uint8_t* source,
                               uint32_t* source_len, int flush) {
  const uint32_t capacity = *dest_len;
  *dest_len = 0;

  if (first_chunk_) {
    gzip_footer_bytes_ = -1;
    if (settings_.gzip_header_mode) {
      const uint8_t* header_end = nullptr;
      // The header parser takes an int; a longer piece is fed in parts.
      GzipHeaderParser::Status status = GzipHeaderParser::kIncomplete;
      uint32_t offset = 0;
      while (status == GzipHeaderParser::kIncomplete && offset < *source_len) {
        const uint32_t part = *source_len - offset < 0x40000000u ? *source_len - offset
                                                                   : 0x40000000u;
        status = gzip_header_.ReadMore(source + offset, static_cast<int>(part), &header_end);
        offset += part;
      }
      // The whole piece belonged to the header. `first_chunk_` stays set and the parser keeps its
      // state, so the next piece continues the header.
      if (status == GzipHeaderParser::kIncomplete) {
        *source_len = 0;
        return Z_OK;
      }
      if (status == GzipHeaderParser::kInvalid) {
        ResetStreamState();
        return Z_DATA_ERROR;
      }
      // Counts only the header bytes in this piece; those from earlier pieces were already
      // reported as consumed.
      const uint32_t header_bytes = static_cast<uint32_t>(header_end - source);
      source = header_end;
      *source_len -= header_bytes;
      crc_ = Crc32(0, nullptr, 0);
    }
    const int err = UncompressInit(*source_len);
    if (err != Z_OK) {
      ResetStreamState();
      return err;
    }
    first_chunk_ = false;
    // The piece ended with the header, so there is nothing to inflate yet.
    if (*source_len == 0) return Z_OK;
  } else if (gzip_footer_bytes_ >= 0) {
    // The compressed stream has ended: what follows is trailer.
    const uint32_t room = kGzipFooterSize - static_cast<uint32_t>(gzip_footer_bytes_);
    // With 3 footer bytes held, 5 are still wanted; a piece of 6 has one too many and fails.
    if (*source_len > room) {
      const uint32_t extra = *source_len - room;
      LogDebug("UncompressChunkOrAll: Received %d extra bytes after gzip footer: %s",
               static_cast<int>(extra),
               HexPrefix(source + room, extra, kMaxLoggedFooterBytes).c_str());
      ResetStreamState();
      return Z_DATA_ERROR;
    }
    std::memcpy(gzip_footer_ + gzip_footer_bytes_, source, *source_len);
    gzip_footer_bytes_ += static_cast<int>(*source_len);
    *source_len = 0;
    return Z_OK;
  }

  z_stream& stream = uncompress_stream_;
  stream.next_in = const_cast<Bytef*>(source);
  stream.avail_in = *source_len;
  stream.next_out = dest;
  stream.avail_out = capacity;
  int err = inflate(&stream, flush);
  // A zlib stream made with a dictionary stops after its header to ask for it. Once supplied,
  // inflate carries on with the same input and output pointers.
  if (err == Z_NEED_DICT && settings_.dictionary != nullptr) {
    err = inflateSetDictionary(&stream, settings_.dictionary, settings_.dictionary_length);
    if (err != Z_OK) {
      LogWarning("UncompressChunkOrAll: failed in inflateSetDictionary :%d ", err);
      EndUncompressStream();
      ResetStreamState();
      return err;
    }
    err = inflate(&stream, flush);
  }

  const uint32_t bytes_read = *source_len - stream.avail_in;
  if (bytes_read > *source_len) {
    LogAssert("source + bytes_read <= source + *sourceLen");
  }
  *source_len = stream.avail_in;
  const uint32_t produced = capacity - stream.avail_out;

  int result;
  if (err == Z_STREAM_END) {
    const uint32_t rest = stream.avail_in;
    if (rest > kGzipFooterSize) {
      LogDebug("UncompressChunkOrAll: Received some extra data, bytes total: %d bytes: %s",
               static_cast<int>(rest),
               HexPrefix(stream.next_in, rest, kMaxLoggedExtraBytes).c_str());
      EndUncompressStream();
      ResetStreamState();
      return Z_DATA_ERROR;
    }
    // Input past the end of the compressed data is kept as the start of the trailer and counted as
    // consumed; later pieces are appended to it. Nothing is compared until
    // `StreamEndedWithValidFooter`.
    std::memcpy(gzip_footer_, stream.next_in, rest);
    gzip_footer_bytes_ = static_cast<int>(rest);
    *source_len = 0;
    result = settings_.dont_hide_stream_end ? Z_STREAM_END : Z_OK;
  } else if (err == Z_OK || err == Z_BUF_ERROR) {
    // Z_BUF_ERROR with room left means the input ran out: more is needed.
    result = stream.avail_out == 0 ? Z_BUF_ERROR : Z_OK;
  } else {
    // A stream that asks for a dictionary when none is set also ends up here.
    LogDebug("UncompressChunkOrAll: Error: %d avail_out: %d", err,
             static_cast<int>(stream.avail_out));
    EndUncompressStream();
    ResetStreamState();
    return err;
  }

  *dest_len = produced;
  // zlib's total is cut to 32 bits to match the gzip size field. The CRC covers the decompressed
  // bytes, not the input.
  uncompressed_size_ = static_cast<uint32_t>(stream.total_out);
  if (settings_.gzip_header_mode) crc_ = Crc32(crc_, dest, produced);
  return result;
}

// Needs the stream to have started and its compressed data to have ended. Without gzip framing the
// trailer's content is not looked at: either no bytes or a full footer's worth may follow, so 3
// leftover bytes fail.
bool ZLib::StreamEndedWithValidFooter() const {
  if (first_chunk_ || gzip_footer_bytes_ < 0) return false;
  if (!settings_.gzip_header_mode) {
    return gzip_footer_bytes_ == 0 || gzip_footer_bytes_ == static_cast<int>(kGzipFooterSize);
  }
  return gzip_footer_bytes_ == static_cast<int>(kGzipFooterSize) &&
         GetLittleEndian32(gzip_footer_) == crc_ &&
         GetLittleEndian32(gzip_footer_ + 4) == uncompressed_size_;
}

int ZLib::Uncompress(uint8_t* dest, uint32_t* dest_len, const uint8_t* source,
                     uint32_t source_len) {
  ResetStreamState();
  uint32_t remaining = source_len;
  const int err = UncompressChunkOrAll(dest, dest_len, source, &remaining, Z_FINISH);
  if (err == Z_BUF_ERROR) {
    // The destination is full. If the stream has more output, the destination
    // was too small; if not, the input stopped before the stream's end.
    uint8_t probe;
    // The stream still points at its unread input, so inflate goes on from where the destination
    // filled up. A single byte written to the probe proves there was more output.
    uncompress_stream_.next_out = &probe;
    uncompress_stream_.avail_out = 1;
    inflate(&uncompress_stream_, Z_FINISH);
    const bool more_output = uncompress_stream_.avail_out == 0;
    EndUncompressStream();
    ResetStreamState();
    return more_output ? Z_BUF_ERROR : Z_DATA_ERROR;
  }
  if (err != Z_OK && err != Z_STREAM_END) return err;
  // Input that stops inside the header or the compressed data, or whose
  // trailer does not match, is a data error, not a success. The stream end is
  // reported only once the trailer has been checked.
  const bool valid = StreamEndedWithValidFooter();
  // The reset must follow the check, as it clears the CRC, length and footer count that the check
  // reads.
  ResetStreamState();
  if (!valid) return Z_DATA_ERROR;
  return settings_.dont_hide_stream_end ? Z_STREAM_END : Z_OK;
}

// After `Z_BUF_ERROR` the stream remains usable: call again with fresh room and the last
// `*source_len` bytes of the piece.
int ZLib::UncompressChunk(uint8_t* dest, uint32_t* dest_len, const uint8_t* source,
                          uint32_t* source_len) {
  return UncompressChunkOrAll(dest, dest_len, source, source_len, Z_SYNC_FLUSH);
}

// Call once after the last chunk; this is what tells a complete stream from a truncated one. The
// state is reset whatever the answer.
bool ZLib::UncompressChunkDone() {
  const bool valid = StreamEndedWithValidFooter();
  ResetStreamState();
  return valid;
}

// `*max_size` is the largest size accepted on entry, then the announced size, and on success the
// bytes written. The buffer comes from `malloc`, so the caller releases it with `free`; on failure
// `*out` stays null.
int ZLib::GzipUncompress(uint8_t** out, uint32_t* max_size, const uint8_t* source,
                         uint32_t source_len) {
  *out = nullptr;
  if (!settings_.gzip_header_mode) return Z_VERSION_ERROR;
  const int length = source_len > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(source_len);
  const uint32_t size = GzipUncompressedLength(source, length);
  if (size > *max_size) {
    // In data that is not gzip the last four bytes are arbitrary and may look like a huge size, so
    // the header decides which error is reported.
    if (!HasGzipHeader(source, length)) {
      LogDebug("Attempted to un-gzip data that is not gzipped.");
      return Z_DATA_ERROR;
    }
    LogDebug("Uncompressed size %d exceeds maximum expected size %d", static_cast<int>(size),
             static_cast<int>(*max_size));
    return Z_MEM_ERROR;
  }
  // The caller learns the announced length even when what follows fails.
  *max_size = size;
  // malloc(0) may return null; an empty member still gets a buffer.
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  if (buffer == nullptr) return Z_MEM_ERROR;
  // The announced size is the exact capacity. If the data expands beyond it, `Uncompress` fails
  // and the buffer is freed.
  uint32_t written = size;
  const int err = Uncompress(buffer, &written, source, source_len);
  if (err != Z_OK && err != Z_STREAM_END) {
    std::free(buffer);
    return err;
  }
  *out = buffer;
  *max_size = written;
  return err;
}

bool ZLib::HasGzipHeader(const uint8_t* data, int length) {
  // A parser of its own leaves the stream in progress untouched. A header that is cut short counts
  // as none.
  GzipHeaderParser parser;
  return parser.ReadMore(data, length, nullptr) == GzipHeaderParser::kComplete;
}

// Reads the size field that ends a gzip member without checking that the data is gzip: final bytes
// 06 00 00 00 give 6. Input of four bytes or fewer gives 0.
uint32_t ZLib::GzipUncompressedLength(const uint8_t* data, int length) {
  if (length <= 4) return 0;
  return GetLittleEndian32(data + length - 4);
}

}  // namespace nimbus
