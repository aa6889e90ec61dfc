// A console reporter that also keeps each benchmark's CPU time per iteration
// and, at the end, prints a closing table comparing our code with a peer
// measured in the same run:
//
//   work                                   ours        peer        ours/peer  goal
//   Base64 encode, 1 MiB vs OpenSSL EVP    812.4 us    ...         0.61       <= 0.67 met
//
// "ours/peer" is our time divided by the peer's (below 1: we are faster).
// With --benchmark_repetitions=N every figure is the median of the N runs.
// CPU time rather than wall time, because the machine may be shared. A row
// may instead compare a user counter of the two benchmarks (for example a
// measured p50 latency, or a cost per stored item); its value is then shown
// as a time, the counter's unit given in nanoseconds.

#ifndef KINLY_BENCH_PEER_TABLE_H_
#define KINLY_BENCH_PEER_TABLE_H_

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kinly_bench {

struct PeerRow {
  std::string work;  // what is measured, and against whom
  std::string ours;  // benchmark names
  std::string peer;
  double goal = 0;  // highest acceptable ours/peer; 0 for a reference figure
  std::string counter = {};     // compare this counter instead of CPU time
  double counter_unit_ns = 1;   // nanoseconds per unit of the counter
};

class PeerTableReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  explicit PeerTableReporter(std::vector<PeerRow> rows)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
        rows_(std::move(rows)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Iteration) {
        samples_[name].push_back(run.GetAdjustedCPUTime());
        for (const auto& [counter, value] : run.counters) {
          samples_[name + "#" + counter].push_back(value.value);
        }
      } else if (run.aggregate_name == "median") {
        medians_[name] = run.GetAdjustedCPUTime();
        for (const auto& [counter, value] : run.counters) {
          medians_[name + "#" + counter] = value.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Median CPU time per iteration of `name` in nanoseconds, or with
  // "name#counter" the median of that counter; 0 when it did not run.
  double Time(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    auto it = samples_.find(name);
    if (it == samples_.end() || it->second.empty()) return 0;
    std::vector<double> values = it->second;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-52s %12s %12s %10s  %s\n", "work", "ours", "peer", "ours/peer", "goal");
    for (const PeerRow& row : rows_) {
      double ours = Time(row.ours);
      double peer = Time(row.peer);
      if (!row.counter.empty()) {
        ours = Time(row.ours + "#" + row.counter) * row.counter_unit_ns;
        peer = Time(row.peer + "#" + row.counter) * row.counter_unit_ns;
      }
      if (ours <= 0 || peer <= 0) continue;
      const double ratio = ours / peer;
      std::string goal = "reference";
      if (row.goal > 0) {
        char text[48];
        std::snprintf(text, sizeof(text), "<= %.2f %s", row.goal,
                      ratio <= row.goal ? "met" : "NOT met");
        goal = text;
      }
      std::printf("%-52s %12s %12s %10.3f  %s\n", row.work.c_str(), Format(ours).c_str(),
                  Format(peer).c_str(), ratio, goal.c_str());
    }
    std::fflush(stdout);
  }

 private:
  static std::string Format(double nanoseconds) {
    char text[32];
    if (nanoseconds >= 1e6) {
      std::snprintf(text, sizeof(text), "%.3f ms", nanoseconds / 1e6);
    } else if (nanoseconds >= 1e3) {
      std::snprintf(text, sizeof(text), "%.2f us", nanoseconds / 1e3);
    } else {
      std::snprintf(text, sizeof(text), "%.1f ns", nanoseconds);
    }
    return text;
  }

  std::vector<PeerRow> rows_;
  std::map<std::string, std::vector<double>> samples_;
  std::map<std::string, double> medians_;
};

// The two ends of a benchmark binary's main. ReadBenchmarkFlags takes the
// library's flags out of the arguments; false (after saying which) when one
// is unknown. RunWithPeerTable runs every registered benchmark, prints the
// closing table of `rows` and returns main's exit code.
inline bool ReadBenchmarkFlags(int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  return !benchmark::ReportUnrecognizedArguments(*argc, argv);
}

inline int RunWithPeerTable(std::vector<PeerRow> rows) {
  PeerTableReporter reporter(std::move(rows));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace kinly_bench

#endif  // KINLY_BENCH_PEER_TABLE_H_
