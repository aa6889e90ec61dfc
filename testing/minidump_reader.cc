/*
 * Parses a minidump held in memory, and also reads a PE file's image base and the words of a saved
 * stack. ReadMinidump goes from the header to the directory and checks the range of each stream
 * before ReadThreads, ReadModules or the exception case reads fields at fixed offsets inside it.
 * Bytes decodes the numbers, but its U16, U32 and U64 index without a check, so a Has call or a
 * size check must come first. Failures pass through Fail, which sets the reason.
 */
#include "testing/minidump_reader.h"

#include <cstring>

#include "base/utf.h"

namespace kinly {
namespace test_support {
namespace {

// Record sizes in the file. The structs that hold the results have other fields and layouts, so
// sizeof cannot replace these.
constexpr size_t kHeaderSize = 32;
constexpr size_t kDirectoryEntrySize = 12;
constexpr size_t kThreadSize = 48;
constexpr size_t kModuleSize = 108;
constexpr size_t kExceptionStreamMinSize = 40;

// Bounds-checked little-endian reads from the whole file.
class Bytes {
 public:
  // Keeps a view, not a copy: the bytes must outlive this object.
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}

  // Compares `size` with what remains after `offset`, because adding the two could wrap around. In
  // a 100-byte file Has(96, 4) holds and Has(97, 4) does not.
  bool Has(uint64_t offset, uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  uint16_t U16(size_t offset) const { return static_cast<uint16_t>(Read(offset, 2)); }
  uint32_t U32(size_t offset) const { return static_cast<uint32_t>(Read(offset, 4)); }
  uint64_t U64(size_t offset) const { return Read(offset, 8); }
  std::string_view Slice(size_t offset, size_t size) const { return bytes_.substr(offset, size); }

 private:
  // Starts at the last byte, the most significant one: 34 12 gives 0x12, then 0x1234. The cast to
  // uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher bits.
  uint64_t Read(size_t offset, int size) const {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
      value = (value << 8) | static_cast<uint8_t>(bytes_[offset + i]);
    }
    return value;
  }
  std::string_view bytes_;
};

bool Fail(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

// A list stream: a 32-bit count, then `count` entries of `entry_size` bytes.
bool ListStream(const Bytes& bytes, const MinidumpStream& stream, size_t entry_size,
                uint32_t* count, std::string* error) {
  // Also keeps the subtraction of 4 below from wrapping.
  if (stream.size < 4) return Fail(error, "list stream shorter than its count");
  *count = bytes.U32(stream.offset);
  // Multiplied in 64 bits: 0x40000000 entries of 48 bytes would come to 0 in 32 bits and pass.
  // Bytes left over after the entries are accepted.
  if (uint64_t{*count} * entry_size > stream.size - 4) {
    return Fail(error, "list stream shorter than its entries");
  }
  return true;
}

bool ReadThreads(const Bytes& bytes, const MinidumpStream& stream, Minidump* dump,
                 std::string* error) {
  uint32_t count = 0;
  if (!ListStream(bytes, stream, kThreadSize, &count, error)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = stream.offset + 4 + size_t{i} * kThreadSize;
    MinidumpThread thread;
    thread.id = bytes.U32(at);
    thread.stack_start = bytes.U64(at + 24);
    const uint32_t stack_size = bytes.U32(at + 32);
    const uint32_t stack_offset = bytes.U32(at + 36);
    // The stack lies elsewhere in the file, so the check of the stream's range does not cover it.
    if (!bytes.Has(stack_offset, stack_size)) return Fail(error, "thread stack outside the file");
    thread.stack = std::string(bytes.Slice(stack_offset, stack_size));
    dump->threads.push_back(std::move(thread));
  }
  return true;
}

bool ReadModules(const Bytes& bytes, const MinidumpStream& stream, Minidump* dump,
                 std::string* error) {
  uint32_t count = 0;
  if (!ListStream(bytes, stream, kModuleSize, &count, error)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = stream.offset + 4 + size_t{i} * kModuleSize;
    MinidumpModule module;
    module.base = bytes.U64(at);
    module.size = bytes.U32(at + 8);
    // The name: a 32-bit length in bytes, then that many bytes of UTF-16.
    const uint32_t name_offset = bytes.U32(at + 20);
    if (!bytes.Has(name_offset, 4)) return Fail(error, "module name outside the file");
    const uint32_t name_size = bytes.U32(name_offset);
    // The length counts bytes and a UTF-16 unit takes two, so an odd length is refused.
    if (name_size % 2 != 0 || !bytes.Has(uint64_t{name_offset} + 4, name_size)) {
      return Fail(error, "module name outside the file");
    }
    std::u16string name(name_size / 2, u'\0');
    for (size_t c = 0; c < name.size(); ++c) {
      name[c] = static_cast<char16_t>(bytes.U16(name_offset + 4 + 2 * c));
    }
    ToUtf8(std::u16string_view(name), &module.name);
    dump->modules.push_back(std::move(module));
  }
  return true;
}

}  // namespace

const MinidumpModule* Minidump::ModuleAt(uint64_t address) const {
  for (const MinidumpModule& module : modules) {
    // Subtracting the base avoids the overflow that base + size could have. The end is exclusive:
    // a module at 0x10000 of 0x2000 bytes holds 0x11FFF but not 0x12000.
    if (address >= module.base && address - module.base < module.size) return &module;
  }
  return nullptr;
}

const MinidumpThread* Minidump::Thread(uint32_t id) const {
  for (const MinidumpThread& thread : threads) {
    if (thread.id == id) return &thread;
  }
  return nullptr;
}

bool ReadMinidump(std::string_view file, Minidump* dump, std::string* error) {
  *dump = Minidump();
  const Bytes bytes(file);
  if (!bytes.Has(0, kHeaderSize)) return Fail(error, "shorter than the header");
  dump->signature = bytes.U32(0);
  if (dump->signature != kMinidumpSignature) return Fail(error, "no MDMP signature");
  dump->version = bytes.U32(4);
  const uint32_t stream_count = bytes.U32(8);
  const uint32_t directory = bytes.U32(12);
  // Three entries with the directory at 32 need a file of at least 68 bytes. This check also
  // bounds the number of entries the loop can add.
  if (!bytes.Has(directory, uint64_t{stream_count} * kDirectoryEntrySize)) {
    return Fail(error, "stream directory outside the file");
  }
  for (uint32_t i = 0; i < stream_count; ++i) {
    const size_t at = directory + size_t{i} * kDirectoryEntrySize;
    const MinidumpStream stream{bytes.U32(at), bytes.U32(at + 4), bytes.U32(at + 8)};
    if (!bytes.Has(stream.offset, stream.size)) return Fail(error, "stream outside the file");
    dump->streams.push_back(stream);
  }
  // A second pass, so a stream outside the file is refused before any stream is parsed.
  for (const MinidumpStream& stream : dump->streams) {
    switch (stream.type) {
      case kMinidumpThreadListStream:
        if (!ReadThreads(bytes, stream, dump, error)) return false;
        break;
      case kMinidumpModuleListStream:
        if (!ReadModules(bytes, stream, dump, error)) return false;
        break;
      case kMinidumpExceptionStream:
        // The last field read below ends at byte 32 of the stream, within this minimum.
        if (stream.size < kExceptionStreamMinSize) return Fail(error, "exception stream too short");
        dump->has_exception = true;
        dump->exception.thread_id = bytes.U32(stream.offset);
        dump->exception.code = bytes.U32(stream.offset + 8);
        dump->exception.address = bytes.U64(stream.offset + 24);
        break;
      default:
        break;
    }
  }
  return true;
}

uint64_t PeImageBase(std::string_view file) {
  const Bytes bytes(file);
  // The field at 0x3C ends with byte 0x3F, so 0x40 bytes are enough to read it.
  if (!bytes.Has(0, 0x40) || file.substr(0, 2) != "MZ") return 0;
  const uint32_t pe = bytes.U32(0x3C);
  // "PE\0\0", the 20-byte file header, then the optional header: magic 0x20B
  // (PE32+), image base at its offset 24.
  if (!bytes.Has(pe, 24 + 32) || file.substr(pe, 4) != std::string_view("PE\0\0", 4) ||
      bytes.U16(pe + 24) != 0x20B) {
    return 0;
  }
  // The field covers bytes 48 to 55 from `pe`, the last of the 56 bytes checked above.
  return bytes.U64(pe + 24 + 24);
}

std::vector<uint64_t> StackWords(const MinidumpThread& thread) {
  std::vector<uint64_t> words;
  const Bytes bytes(thread.stack);
  // Stops when fewer than 8 bytes remain: a 20-byte stack gives two words and its last 4 bytes are
  // left out.
  for (size_t at = 0; bytes.Has(at, 8); at += 8) words.push_back(bytes.U64(at));
  return words;
}

}  // namespace test_support
}  // namespace kinly
