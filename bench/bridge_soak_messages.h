// Mixed traffic for soaking the Nimbus core bridge: a deterministic stream of
// messages over its six channels, valid and hostile. Shared by the native soak
// (bench/nimbus_bridge_soak.cc) and the soak through kinly.exe under Wine.
#ifndef BENCH_BRIDGE_SOAK_MESSAGES_H_
#define BENCH_BRIDGE_SOAK_MESSAGES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kinly {
namespace soak {

enum class SoakKind {
  kValid,      // well-formed arguments for the channel
  kMalformed,  // random bytes, or arguments of the wrong types
  kTruncated,  // a valid message cut short
  kOversized,  // a valid message with a field of 64 KiB to 1 MiB
  kNested,     // lists nested 2 to 100000 deep
};

struct SoakMessage {
  std::string channel;
  std::vector<uint8_t> bytes;
  SoakKind kind = SoakKind::kValid;
};

// The channels of the bridge, in a fixed order.
const std::vector<std::string>& SoakChannels();

// The app names that valid messages use (a small pool, so that creations hit
// existing apps as well as new ones).
const std::vector<std::string>& SoakAppNames();

// Makes the messages from a seed; the same seed gives the same stream.
class SoakMessageSource {
 public:
  explicit SoakMessageSource(uint64_t seed) : state_(seed ? seed : 1) {}

  SoakMessage Next();

  // A number below `bound` (> 0), from the same stream.
  uint32_t Below(uint32_t bound);

 private:
  uint64_t NextRandom();
  std::vector<uint8_t> Valid(const std::string& channel, size_t big_field);

  uint64_t state_;
};

// What is wrong with `reply` (empty: an empty reply) as the bridge's answer
// to a message of `kind` on `channel`; empty text when nothing is. Every
// non-empty reply is the channel's envelope: a list holding the result, or
// the three parts of an error with a text code. A valid request always gets
// one.
std::string SoakReplyFault(const std::string& channel, SoakKind kind,
                           const std::vector<uint8_t>& reply);

}  // namespace soak
}  // namespace kinly

#endif  // BENCH_BRIDGE_SOAK_MESSAGES_H_
