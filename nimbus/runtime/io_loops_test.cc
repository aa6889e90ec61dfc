/*
 * Runs both loops against scripted answers in place of real system calls. Each table row lists the
 * steps a loop should consume, with the result and the byte count or text it should leave.
 * `ScriptedCalls` hands the steps out in order and counts them, so a row fails when the loop calls
 * too often as well as when it stops too early.
 */
#include "nimbus/runtime/io_loops.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace nimbus {
namespace {

// One call of the system: how many bytes it moves (at most what is asked)
// and whether it reports success.
struct Step {
  size_t moved;
  bool ok;
};

// Answers the calls with `steps` in order; a call beyond them fails the test.
class ScriptedCalls {
 public:
  explicit ScriptedCalls(std::vector<Step> steps) : steps_(std::move(steps)) {}

  bool Next(size_t want, size_t* moved) {
    EXPECT_LT(calls_, steps_.size()) << "called again after the last step";
    // `EXPECT_LT` records the failure but does not return, so this check keeps the index in range;
    // the false also ends the loop under test.
    if (calls_ >= steps_.size()) return false;
    const Step step = steps_[calls_++];
    *moved = step.moved < want ? step.moved : want;
    // `*moved` is already set here, so a failing step can still report bytes, as the {5, false}
    // and {3, false} rows need.
    return step.ok;
  }
  size_t calls() const { return calls_; }

 private:
  std::vector<Step> steps_;
  size_t calls_ = 0;
};

TEST(IoLoopsTest, ReadUntilFullOrEndStopsAtTheEndAndOnErrors) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool result;
    size_t read;
  } cases[] = {
      {"one call reads everything", {{10, true}}, true, 10},
      {"partial reads add up", {{3, true}, {3, true}, {4, true}}, true, 10},
      {"the end comes first", {{4, true}, {0, true}}, true, 4},
      {"an error keeps what came before", {{6, true}, {0, false}}, false, 6},
      {"an error with bytes counts none of them", {{2, true}, {5, false}}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCalls calls(c.steps);
    // A start value no row expects: the count comes out right only if the loop resets it first.
    size_t read = 99;
    EXPECT_EQ(ReadUntilFullOrEnd(10, &read,
                                 [&](size_t done, size_t want, size_t* got) {
                                   // Offset and remainder must always add up to the full size:
                                   // steps of 3, 3 and 4 bytes are asked for as 0+10, 3+7 and 6+4.
                                   EXPECT_EQ(done + want, 10u);
                                   return calls.Next(want, got);
                                 }),
              c.result);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(calls.calls(), c.steps.size());
  }
  // A size of zero succeeds without a call and still sets the count to 0.
  size_t read = 99;
  EXPECT_TRUE(ReadUntilFullOrEnd(0, &read, [](size_t, size_t, size_t*) {
    ADD_FAILURE() << "nothing to read, yet called";
    return false;
  }));
  EXPECT_EQ(read, 0u);
}

TEST(IoLoopsTest, WriteAllGoesOnAfterPartialWritesAndFailsOnErrorsAndStalls) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool result;
    std::string written;
  } cases[] = {
      {"one call writes everything", {{6, true}}, true, "abcdef"},
      {"partial writes go on from where they stopped",
       {{2, true}, {1, true}, {3, true}},
       true,
       "abcdef"},
      {"an error fails", {{2, true}, {0, false}}, false, "ab"},
      {"an error after some bytes fails", {{2, true}, {3, false}}, false, "ab"},
      {"a call that writes nothing fails instead of looping", {{0, true}}, false, ""},
  };
  const std::string data = "abcdef";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCalls calls(c.steps);
    std::string written;
    EXPECT_EQ(WriteAll(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                       [&](const uint8_t* from, size_t want, size_t* wrote) {
                         // Pointer and remaining size move together, so they keep meeting at the
                         // end of the data: after 2 bytes, `from` is at "cdef" and `want` is 4.
                         EXPECT_EQ(from + want,
                                   reinterpret_cast<const uint8_t*>(data.data()) + data.size());
                         const bool ok = calls.Next(want, wrote);
                         // Bytes of a failed call are left out: {2, true}, {3, false} gives "ab".
                         if (ok) written.append(reinterpret_cast<const char*>(from), *wrote);
                         return ok;
                       }),
              c.result);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(calls.calls(), c.steps.size());
  }
}

}  // namespace
}  // namespace nimbus
