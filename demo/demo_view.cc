// kinly_demo_view exchanges SCRIPT LOG
//   Each request of the Dart-side script (its `send` lines) and the bridge's
//   reply from the script log, both decoded.
// kinly_demo_view heartbeat FILE
//   The decoded content of a heartbeat file.
//
// Output is for people watching the demo. Exit code 0, or 2 for bad usage or
// a file that cannot be read.

#include <iterator>
#include <optional>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "demo/demo_describe.h"

namespace {

bool ReadLines(const char* path, std::vector<std::string>* lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "heartbeat" && argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in.is_open()) {
      std::cerr << "kinly_demo_view: cannot read " << argv[2] << "\n";
      return 2;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::cout << kinly_demo::DescribeHeartbeatFile(bytes);
    return 0;
  }
  if (mode != "exchanges" || argc != 4) {
    std::cerr << "usage: kinly_demo_view exchanges SCRIPT LOG\n"
                 "       kinly_demo_view heartbeat FILE\n";
    return 2;
  }
  std::vector<std::string> script;
  std::vector<std::string> log;
  if (!ReadLines(argv[2], &script) || !ReadLines(argv[3], &log)) {
    std::cerr << "kinly_demo_view: cannot read the script or the log\n";
    return 2;
  }

  // The log has one result line per command, in order; `send` results start
  // with "reply" (or "error" when something went wrong).
  size_t next_log = 0;
  for (const std::string& line : script) {
    const std::vector<std::string> words = Words(line);
    if (words.empty() || words[0][0] == '#') continue;
    const std::string result = next_log < log.size() ? log[next_log++] : "";
    if (words[0] != "send" || words.size() != 3) continue;
    const auto request = kinly_demo::FromHex(words[2]);
    if (!request) continue;
    const std::vector<std::string> result_words = Words(result);
    std::optional<std::vector<uint8_t>> reply;
    if (result_words.size() == 3 && result_words[0] == "reply") {
      reply = kinly_demo::FromHex(result_words[2]);
    }
    std::cout << kinly_demo::DescribeExchange(words[1], *request, reply ? &*reply : nullptr)
              << "\n";
  }
  return 0;
}
