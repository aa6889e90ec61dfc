/*
 * Tests the minidump reader on a dump built in memory, so no real crash file is needed. SmallDump
 * places its pieces at fixed offsets with Put. One test reads that dump back and compares the
 * values; the other damages a new copy for each case and expects the matching reason. The damage
 * functions use the same offsets, so a change to the layout affects both tests.
 */
#include "testing/minidump_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kinly {
namespace test_support {
namespace {

// Stores the low `size` bytes of `value` in little-endian order: 0x1234 in two bytes becomes 34
// 12. A write past the end first grows the string with zeros, so gaps between the pieces read as
// zero.
void Put(std::string* bytes, size_t offset, uint64_t value, int size) {
  if (bytes->size() < offset + size) bytes->resize(offset + size, '\0');
  for (int i = 0; i < size; ++i) (*bytes)[offset + i] = static_cast<char>(value >> (8 * i));
}

// Where the pieces of the small dump below sit.
constexpr size_t kDirectory = 32;
// The pieces must not overlap: the directory ends at 32 + 36 = 68, the thread list at 80 + 52 =
// 132, the module list at 140 + 112 = 252, the exception stream at 260 + 168 = 428 and the name at
// 440 + 14 = 454.
constexpr size_t kThreads = 80;    // stream 0: count + one 48-byte thread
constexpr size_t kModules = 140;   // stream 1: count + one 108-byte module
constexpr size_t kException = 260; // stream 2: 168 bytes
constexpr size_t kName = 440;      // module name: length + "a.dll" in UTF-16
constexpr size_t kStack = 460;     // 16 bytes of stack

// A dump with one thread (id 7, a 16-byte stack), one module ("a.dll" at
// 0x10000, 0x2000 bytes) and an exception (code 0xC0000005 at 0x10010 on
// thread 7), laid out as the format documents it.
std::string SmallDump() {
  std::string d;
  Put(&d, 0, kMinidumpSignature, 4);
  Put(&d, 4, 0xA793, 4);
  Put(&d, 8, 3, 4);
  Put(&d, 12, kDirectory, 4);
  const struct {
    uint32_t type, size, offset;
  } streams[] = {{kMinidumpThreadListStream, 4 + 48, kThreads},
                 {kMinidumpModuleListStream, 4 + 108, kModules},
                 {kMinidumpExceptionStream, 168, kException}};
  for (size_t i = 0; i < 3; ++i) {
    Put(&d, kDirectory + 12 * i, streams[i].type, 4);
    Put(&d, kDirectory + 12 * i + 4, streams[i].size, 4);
    Put(&d, kDirectory + 12 * i + 8, streams[i].offset, 4);
  }
  Put(&d, kThreads, 1, 4);
  Put(&d, kThreads + 4, 7, 4);                // id
  Put(&d, kThreads + 4 + 24, 0x7000, 8);      // stack start
  Put(&d, kThreads + 4 + 32, 16, 4);          // stack size
  Put(&d, kThreads + 4 + 36, kStack, 4);      // stack offset
  Put(&d, kModules, 1, 4);
  Put(&d, kModules + 4, 0x10000, 8);          // base
  Put(&d, kModules + 4 + 8, 0x2000, 4);       // size
  Put(&d, kModules + 4 + 20, kName, 4);       // name offset
  Put(&d, kException, 7, 4);                  // thread
  Put(&d, kException + 8, 0xC0000005u, 4);    // code
  // The rest of the 168-byte stream is never written; the later writes at kName and kStack grow
  // the file over it, which the check of the stream's range needs.
  Put(&d, kException + 24, 0x10010, 8);       // address
  const std::u16string name = u"a.dll";
  // The length is in bytes, so five characters give 10.
  Put(&d, kName, name.size() * 2, 4);
  for (size_t i = 0; i < name.size(); ++i) Put(&d, kName + 4 + 2 * i, name[i], 2);
  // The first word is an address inside the module, the second is not.
  Put(&d, kStack, 0x10011, 8);
  Put(&d, kStack + 8, 0x1234, 8);
  return d;
}

TEST(MinidumpReaderTest, ReadsEachPart) {
  Minidump dump;
  std::string error;
  // The temporary dump may go after this call, because names and stacks are copied into `dump`.
  ASSERT_TRUE(ReadMinidump(SmallDump(), &dump, &error)) << error;
  EXPECT_EQ(dump.signature, kMinidumpSignature);
  EXPECT_EQ(dump.version, 0xA793u);
  ASSERT_EQ(dump.streams.size(), 3u);
  ASSERT_TRUE(dump.has_exception);
  EXPECT_EQ(dump.exception.thread_id, 7u);
  EXPECT_EQ(dump.exception.code, 0xC0000005u);
  EXPECT_EQ(dump.exception.address, 0x10010u);
  ASSERT_EQ(dump.modules.size(), 1u);
  EXPECT_EQ(dump.modules[0].name, "a.dll");
  EXPECT_EQ(dump.ModuleAt(0x10010), &dump.modules[0]);
  // 0x12000 is the first address past the module and 0xFFFF the last one before it, so both edges
  // are tested.
  EXPECT_EQ(dump.ModuleAt(0x12000), nullptr);
  EXPECT_EQ(dump.ModuleAt(0xFFFF), nullptr);
  const MinidumpThread* thread = dump.Thread(7);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->stack_start, 0x7000u);
  EXPECT_EQ(StackWords(*thread), (std::vector<uint64_t>{0x10011, 0x1234}));
  EXPECT_EQ(dump.Thread(8), nullptr);
}

// Several values sit just past a limit: 31 bytes for a 32-byte header, 39 for an exception stream
// of at least 40, and a stack offset that leaves 8 bytes for a 16-byte stack. The stream count
// 0x40000000 times 12 would be 0 in 32 bits, so it also tests the 64-bit product.
TEST(MinidumpReaderTest, RefusesWhatTheFileDoesNotHold) {
  const struct {
    const char* what;
    std::function<void(std::string*)> damage;
    const char* error;
  } cases[] = {
      {"empty", [](std::string* d) { d->clear(); }, "shorter than the header"},
      {"cut header", [](std::string* d) { d->resize(31); }, "shorter than the header"},
      {"signature", [](std::string* d) { (*d)[0] = 'X'; }, "no MDMP signature"},
      {"stream count", [](std::string* d) { Put(d, 8, 0x40000000, 4); },
       "stream directory outside the file"},
      {"directory offset", [](std::string* d) { Put(d, 12, 0xFFFFFFF0u, 4); },
       "stream directory outside the file"},
      {"stream size", [](std::string* d) { Put(d, kDirectory + 4, 0x100000, 4); },
       "stream outside the file"},
      {"thread count", [](std::string* d) { Put(d, kThreads, 2, 4); },
       "list stream shorter than its entries"},
      {"stack offset", [](std::string* d) { Put(d, kThreads + 4 + 36, d->size() - 8, 4); },
       "thread stack outside the file"},
      {"module name offset", [](std::string* d) { Put(d, kModules + 4 + 20, d->size() - 2, 4); },
       "module name outside the file"},
      {"module name length", [](std::string* d) { Put(d, kName, 0x1000, 4); },
       "module name outside the file"},
      {"exception stream size", [](std::string* d) { Put(d, kDirectory + 24 + 4, 39, 4); },
       "exception stream too short"},
  };
  for (const auto& c : cases) {
    std::string bytes = SmallDump();
    c.damage(&bytes);
    Minidump dump;
    std::string error;
    EXPECT_FALSE(ReadMinidump(bytes, &dump, &error)) << c.what;
    // Comparing the reason too catches a file that is refused by a different check than the case
    // intends.
    EXPECT_EQ(error, c.error) << c.what;
  }
}

}  // namespace
}  // namespace test_support
}  // namespace kinly
