// The loops around a system's partial reads and writes, shared by the two
// FileSystem implementations: each gives only the one call that moves some
// bytes, with its own retry and end-of-file rules.
#ifndef NIMBUS_RUNTIME_IO_LOOPS_H_
#define NIMBUS_RUNTIME_IO_LOOPS_H_

#include <cstddef>
#include <cstdint>

namespace nimbus {

// Reads until `size` bytes are there or the file ends, counting them in
// `*read`. `read_some(done, want, &got)` reads at most `want` bytes, `done`
// bytes into the read; it sets `got` (0 at the end of the file) and returns
// false on an error, which ends the read with false (`*read` then holds what
// came before it).
template <typename ReadSome>
bool ReadUntilFullOrEnd(size_t size, size_t* read, ReadSome read_some) {
  *read = 0;
  while (*read < size) {
    size_t got = 0;
    if (!read_some(*read, size - *read, &got)) return false;
    if (got == 0) break;
    *read += got;
  }
  return true;
}

// Writes all `size` bytes of `bytes`. `write_some(from, want, &wrote)` writes
// at most `want` bytes from `from`; it sets `wrote` and returns false on an
// error. An error, or a call that writes nothing, ends the write with false.
template <typename WriteSome>
bool WriteAll(const uint8_t* bytes, size_t size, WriteSome write_some) {
  while (size > 0) {
    size_t wrote = 0;
    if (!write_some(bytes, size, &wrote) || wrote == 0) return false;
    bytes += wrote;
    size -= wrote;
  }
  return true;
}

}  // namespace nimbus

#endif  // NIMBUS_RUNTIME_IO_LOOPS_H_
