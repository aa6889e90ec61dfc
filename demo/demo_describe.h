// Plain-text descriptions for the demo: one exchange between the scripted
// Dart side and the core bridge (request and reply as raw channel bytes), and
// the content of a heartbeat file. Meant for people reading the demo's output,
// not for machines; the texts may change.
//
// Every function accepts any bytes: what cannot be decoded is described as
// such. Any thread; no shared state.

#ifndef DEMO_DEMO_DESCRIBE_H_
#define DEMO_DEMO_DESCRIBE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kinly_demo {

// Lowercase or uppercase hex digits to bytes; "-" is the empty message.
// Answers nothing for anything else.
std::optional<std::vector<uint8_t>> FromHex(const std::string& hex);

// What the Dart side asked on `channel` and what the bridge answered, over a
// few indented lines ending in a line feed. `reply` is null when the log holds
// no usable reply for the request.
std::string DescribeExchange(const std::string& channel, const std::vector<uint8_t>& request,
                             const std::vector<uint8_t>* reply);

// The heartbeat file's content: the day last logged, then each user agent
// with its days.
std::string DescribeHeartbeatFile(const std::string& bytes);

}  // namespace kinly_demo

#endif  // DEMO_DEMO_DESCRIBE_H_
