#include "nimbus/explore/strategies.h"

#include <algorithm>
#include <map>

namespace nimbus {
namespace explore {
namespace {

constexpr char kThreadChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Without a preemption: the thread that reached the point goes on, else the
// lowest-numbered runnable one.
int DefaultPick(const Choice& choice) {
  return choice.current_runnable ? choice.current : choice.runnable.front();
}

class RandomChooser : public Chooser {
 public:
  explicit RandomChooser(uint64_t seed) : seed_(seed) {}
  bool BeginRun(uint64_t run) override {
    random_.seed(seed_ * 0x9E3779B97F4A7C15ull + run);
    return true;
  }
  int Pick(const Choice& choice, std::string*) override {
    std::uniform_int_distribution<size_t> index(0, choice.runnable.size() - 1);
    return choice.runnable[index(random_)];
  }

 private:
  const uint64_t seed_;
  std::mt19937_64 random_;
};

// Probabilistic concurrency testing: every thread gets a distinct random
// priority when first seen and the highest-priority runnable thread runs; at
// depth-1 random points of the run the running thread drops below every
// initial priority. A fault that needs d ordering constraints is found by
// one run with probability at least 1/(n k^(d-1)) for n threads and k steps.
class PctChooser : public Chooser {
 public:
  PctChooser(uint64_t seed, int depth) : seed_(seed), depth_(std::max(1, depth)) {}
  bool BeginRun(uint64_t run) override {
    random_.seed(seed_ * 0x9E3779B97F4A7C15ull + run);
    priorities_.clear();
    change_points_.clear();
    std::uniform_int_distribution<uint64_t> point(1, std::max<uint64_t>(1, longest_));
    for (int i = 1; i < depth_; ++i) change_points_.push_back(point(random_));
    step_ = 0;
    return true;
  }
  int Pick(const Choice& choice, std::string*) override {
    ++step_;
    for (int thread : choice.runnable) PriorityOf(thread);
    PriorityOf(choice.current);
    for (size_t i = 0; i < change_points_.size(); ++i) {
      // Low priorities 1..depth-1, below every initial one.
      if (change_points_[i] == step_) priorities_[choice.current] = static_cast<int64_t>(i) + 1;
    }
    int best = choice.runnable.front();
    for (int thread : choice.runnable) {
      if (priorities_[thread] > priorities_[best]) best = thread;
    }
    return best;
  }
  void EndRun(uint64_t choices) override { longest_ = std::max(longest_, choices); }

 private:
  int64_t PriorityOf(int thread) {
    auto it = priorities_.find(thread);
    if (it != priorities_.end()) return it->second;
    std::uniform_int_distribution<int64_t> priority(depth_, int64_t{1} << 40);
    return priorities_[thread] = priority(random_);
  }

  const uint64_t seed_;
  const int depth_;
  std::mt19937_64 random_;
  std::map<int, int64_t> priorities_;
  std::vector<uint64_t> change_points_;
  uint64_t step_ = 0;
  uint64_t longest_ = 32;
};

// Depth-first search over the choices, limited to schedules with at most
// `bound` preemptions (switching away from a thread that could go on).
// Each run replays the previous run's choices up to the deepest point that
// has an untried choice within the bound, takes that one, and goes on
// without preemptions.
class ExhaustiveChooser : public Chooser {
 public:
  explicit ExhaustiveChooser(int bound) : bound_(bound) {}
  bool BeginRun(uint64_t run) override {
    if (run > 0 && !Backtrack()) {
      complete_ = true;
      return false;
    }
    depth_ = 0;
    return true;
  }
  int Pick(const Choice& choice, std::string* error) override {
    if (depth_ < stack_.size()) {
      Point& point = stack_[depth_++];
      if (point.choice.runnable != choice.runnable || point.choice.current != choice.current) {
        *error = "the scenario is not deterministic: the same choices led to other threads";
      }
      return point.choice.runnable[point.taken];
    }
    Point point;
    point.choice = choice;
    point.preemptions_before =
        stack_.empty() ? 0 : stack_.back().preemptions_before + Preempts(stack_.back());
    const int pick = DefaultPick(choice);
    point.taken = Index(choice, pick);
    point.tried.assign(choice.runnable.size(), false);
    point.tried[point.taken] = true;
    stack_.push_back(point);
    ++depth_;
    return pick;
  }
  bool Complete() const override { return complete_; }

 private:
  struct Point {
    Choice choice;
    size_t taken = 0;
    std::vector<bool> tried;
    int preemptions_before = 0;
  };

  static size_t Index(const Choice& choice, int thread) {
    return static_cast<size_t>(
        std::find(choice.runnable.begin(), choice.runnable.end(), thread) -
        choice.runnable.begin());
  }
  static int Preempts(const Point& point) {
    return point.choice.current_runnable &&
                   point.choice.runnable[point.taken] != point.choice.current
               ? 1
               : 0;
  }

  bool Backtrack() {
    // Points past the depth the last run reached belong to no schedule.
    stack_.resize(std::min(stack_.size(), depth_));
    while (!stack_.empty()) {
      Point& point = stack_.back();
      for (size_t i = 0; i < point.choice.runnable.size(); ++i) {
        if (point.tried[i]) continue;
        point.tried[i] = true;
        const bool preempts = point.choice.current_runnable &&
                              point.choice.runnable[i] != point.choice.current;
        if (point.preemptions_before + (preempts ? 1 : 0) > bound_) continue;
        point.taken = i;
        return true;
      }
      stack_.pop_back();
    }
    return false;
  }

  const int bound_;
  std::vector<Point> stack_;
  size_t depth_ = 0;
  bool complete_ = false;
};

class ReplayChooser : public Chooser {
 public:
  explicit ReplayChooser(std::string choices) : choices_(std::move(choices)) {}
  bool BeginRun(uint64_t run) override {
    next_ = 0;
    return run == 0;
  }
  int Pick(const Choice& choice, std::string* error) override {
    if (next_ >= choices_.size()) return DefaultPick(choice);
    const int thread = CharThread(choices_[next_++]);
    if (std::find(choice.runnable.begin(), choice.runnable.end(), thread) ==
        choice.runnable.end()) {
      *error = "the replayed schedule does not fit this build: thread " +
               std::string(1, ThreadChar(thread)) + " cannot run at choice " +
               std::to_string(next_);
      return DefaultPick(choice);
    }
    return thread;
  }

 private:
  const std::string choices_;
  size_t next_ = 0;
};

}  // namespace

char ThreadChar(int thread) {
  return thread >= 0 && thread < static_cast<int>(sizeof(kThreadChars) - 1) ? kThreadChars[thread]
                                                                             : '?';
}

int CharThread(char c) {
  for (int i = 0; kThreadChars[i] != '\0'; ++i) {
    if (kThreadChars[i] == c) return i;
  }
  return -1;
}

std::unique_ptr<Chooser> MakeChooser(const Options& options) {
  switch (options.strategy) {
    case Strategy::kRandom:
      return std::make_unique<RandomChooser>(options.seed);
    case Strategy::kPct:
      return std::make_unique<PctChooser>(options.seed, options.pct_depth);
    case Strategy::kExhaustive:
      return std::make_unique<ExhaustiveChooser>(options.preemption_bound);
    case Strategy::kReplay:
      break;
  }
  return std::make_unique<ReplayChooser>(options.replay);
}

}  // namespace explore
}  // namespace nimbus
