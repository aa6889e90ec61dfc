#include "nimbus/runtime/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nimbus/runtime/platform.h"

namespace nimbus {
namespace {

struct Captured {
  LogLevel level;
  std::string message;
};

// Records every message reaching the log callback; restores the global state
// (level and callback) afterwards.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_level_ = LogGetLevel();
    saved_callback_ = LogGetCallback(&saved_data_);
    LogSetCallback(&Capture, this);
  }
  void TearDown() override {
    LogSetCallback(saved_callback_, saved_data_);
    LogSetLevel(saved_level_);
  }

  static void Capture(LogLevel level, const char* message, void* data) {
    static_cast<LogTest*>(data)->captured_.push_back({level, message});
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const Captured& c : captured_) out.push_back(c.message);
    return out;
  }

  std::vector<Captured> captured_;
  LogLevel saved_level_ = kLogLevelInfo;
  LogCallback saved_callback_ = nullptr;
  void* saved_data_ = nullptr;
};

TEST_F(LogTest, InitialStateShowsInfoButNotDebug) {
  // The process starts at info with the default callback.
  EXPECT_EQ(saved_level_, kLogLevelInfo);
  EXPECT_EQ(saved_callback_, &LogDefaultCallback);
  EXPECT_EQ(saved_data_, nullptr);

  LogDebug("hidden %d", 1);
  LogInfo("shown %d", 2);
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0].level, kLogLevelInfo);
  EXPECT_EQ(captured_[0].message, "shown 2");
}

TEST_F(LogTest, FreeFunctionsUseTheirLevelsAndTheFilter) {
  LogSetLevel(kLogLevelVerbose);
  LogMessage(kLogLevelVerbose, "v");
  LogDebug("d");
  LogInfo("i");
  LogWarning("w");
  LogError("e");
  LogAssert("a");
  ASSERT_EQ(captured_.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(captured_[i].level, static_cast<LogLevel>(i)) << i;

  captured_.clear();
  LogSetLevel(kLogLevelError);
  LogWarning("dropped");
  LogError("kept");
  EXPECT_THAT(Messages(), ::testing::ElementsAre("kept"));
}

TEST_F(LogTest, LongMessagesAreCutTo510Characters) {
  const std::string text(600, 'x');
  LogInfo("%s", text.c_str());
  LogInfo("%s", std::string(510, 'y').c_str());
  ASSERT_EQ(captured_.size(), 2u);
  EXPECT_EQ(captured_[0].message, std::string(510, 'x'));
  EXPECT_EQ(captured_[1].message, std::string(510, 'y'));
}

TEST_F(LogTest, InstalledCallbackReturnsAfterAssert) {
  LogAssert("app != nullptr");
  LogInfo("after");
  EXPECT_THAT(Messages(), ::testing::ElementsAre("app != nullptr", "after"));
}

TEST_F(LogTest, SetCallbackStoresDataAndNullRestoresDefault) {
  int marker = 0;
  LogSetCallback(&Capture, &marker);
  void* data = nullptr;
  EXPECT_EQ(LogGetCallback(&data), &Capture);
  EXPECT_EQ(data, &marker);

  LogSetCallback(nullptr, &marker);
  EXPECT_EQ(LogGetCallback(&data), &LogDefaultCallback);
  EXPECT_EQ(data, &marker);
  LogSetCallback(&Capture, this);
}

TEST_F(LogTest, GetCallbackWithoutOutPointerAsserts) {
  EXPECT_EQ(LogGetCallback(nullptr), &Capture);
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0].level, kLogLevelAssert);
  EXPECT_EQ(captured_[0].message, "callback_data");
}

// A callback that another thread is running keeps its data in use: replacing
// the callback waits until that call has returned, so the caller may destroy
// the old data right after (what TestLogCapture's destructor does).
TEST_F(LogTest, SetCallbackWaitsForACallInsideTheOldCallback) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    bool replaced = false;
    std::atomic<bool> left{false};
  } gate;
  const LogCallback blocking = [](LogLevel, const char*, void* data) {
    auto* g = static_cast<Gate*>(data);
    std::unique_lock<std::mutex> lock(g->mutex);
    g->entered = true;
    g->changed.notify_all();
    g->changed.wait(lock, [g] { return g->release; });
    g->left = true;
  };
  LogSetCallback(blocking, &gate);
  std::thread logging([] { LogError("held in the callback"); });
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.entered; });
  }
  bool left_when_replaced = false;
  std::thread replacing([&] {
    LogSetCallback(&Capture, this);
    left_when_replaced = gate.left;
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.replaced = true;
    gate.changed.notify_all();
  });
  {
    // Room for a replacement that wrongly returns at once to show itself;
    // a correct one never returns here, however long this waits.
    std::unique_lock<std::mutex> lock(gate.mutex);
    EXPECT_FALSE(gate.changed.wait_for(lock, std::chrono::milliseconds(200),
                                       [&] { return gate.replaced; }));
    gate.release = true;
    gate.changed.notify_all();
  }
  logging.join();
  replacing.join();
  EXPECT_TRUE(left_when_replaced);
  LogInfo("after");
  EXPECT_THAT(Messages(), ::testing::ElementsAre("after"));
}

// The callback and its data are one pair: a message logged while another
// thread switches between two callbacks reaches each with its own data.
TEST_F(LogTest, CallbackAndDataAreInstalledAsOnePair) {
  struct Tagged {
    int tag;
    std::atomic<int> calls{0};
    std::atomic<int> mismatches{0};
  };
  static Tagged first{1};
  static Tagged second{2};
  const LogCallback expects_first = [](LogLevel, const char*, void* data) {
    ++first.calls;
    if (data != &first) ++first.mismatches;
  };
  const LogCallback expects_second = [](LogLevel, const char*, void* data) {
    ++second.calls;
    if (data != &second) ++second.mismatches;
  };
  LogSetCallback(expects_first, &first);
  std::atomic<bool> done{false};
  std::thread logging([&] {
    while (!done) LogInfo("pair");
  });
  for (int i = 0; i < 20000; ++i) {
    LogSetCallback(expects_second, &second);
    LogSetCallback(expects_first, &first);
  }
  done = true;
  logging.join();
  LogSetCallback(&Capture, this);
  EXPECT_GT(first.calls + second.calls, 0);
  EXPECT_EQ(first.mismatches, 0);
  EXPECT_EQ(second.mismatches, 0);
}

TEST_F(LogTest, CallbackMayLogAgainOnItsThread) {
  // The log lock is recursive: a nested message from the callback gets
  // through instead of deadlocking.
  struct Nested {
    static void Callback(LogLevel level, const char* message, void* data) {
      auto* seen = static_cast<std::vector<std::string>*>(data);
      seen->push_back(message);
      if (level == kLogLevelWarning) LogInfo("nested");
    }
  };
  std::vector<std::string> seen;
  LogSetCallback(&Nested::Callback, &seen);
  LogWarning("outer");
  EXPECT_THAT(seen, ::testing::ElementsAre("outer", "nested"));
}

// The default sink, observed through an output of the test's that records
// what goes to standard output and to the debugger. The log callback hands
// each message to the default sink's line writer with that output.
class RecordingLogOutput : public LogOutput {
 public:
  void WriteStandardOutput(const char* prefix, const char* text) override {
    standard_output += std::string(prefix) + text + "\n";
  }
  void WriteDebugger(const char* line) override { debugger_lines.push_back(line); }

  std::string standard_output;
  std::vector<std::string> debugger_lines;
};

class DefaultSinkTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    LogSetCallback(&WriteToRecorder, &output_);
  }

  static void WriteToRecorder(LogLevel level, const char* message, void* data) {
    WriteDefaultLogLine(level, message, *static_cast<RecordingLogOutput*>(data));
  }

  RecordingLogOutput output_;
  const std::vector<std::string>& debugger_lines_ = output_.debugger_lines;
};

TEST_F(DefaultSinkTest, WritesPrefixedLines) {
  // "%" produced by an argument is written unchanged: the sink formats the
  // finished message only through "%s".
  struct Case {
    LogLevel level;
    const char* text;
    const char* line;
  } const cases[] = {
      {kLogLevelVerbose, "v", "VERBOSE: v"},
      {kLogLevelDebug, "Creating Nimbus App x", "DEBUG: Creating Nimbus App x"},
      {kLogLevelInfo, "100%s %d %%", "INFO: 100%s %d %%"},
      {kLogLevelWarning, "w", "WARNING: w"},
      {kLogLevelError, "", "ERROR: "},
  };
  LogSetLevel(kLogLevelVerbose);
  std::string expected_stdout;
  std::vector<std::string> expected_debugger;
  for (const Case& c : cases) {
    LogMessage(c.level, "%s", c.text);
    expected_stdout += std::string(c.line) + "\n";
    expected_debugger.push_back(c.line);
  }
  EXPECT_EQ(output_.standard_output, expected_stdout);
  EXPECT_EQ(debugger_lines_, expected_debugger);
}

TEST_F(DefaultSinkTest, LevelsOutsideTheTableHaveNoPrefix) {
  LogSetLevel(kLogLevelVerbose);
  LogMessage(static_cast<LogLevel>(9), "odd");
  EXPECT_EQ(output_.standard_output, "odd\n");
  EXPECT_THAT(debugger_lines_, ::testing::ElementsAre("odd"));
}

// The debugger line keeps at most 1022 characters; standard output gets all.
TEST_F(DefaultSinkTest, LongDebuggerLinesAreCut) {
  const std::string text(1100, 'x');
  WriteDefaultLogLine(kLogLevelError, text.c_str(), output_);
  EXPECT_EQ(output_.standard_output, "ERROR: " + text + "\n");
  ASSERT_EQ(debugger_lines_.size(), 1u);
  EXPECT_EQ(debugger_lines_[0], "ERROR: " + text.substr(0, 1022 - 7));
}

// The default callback writes to the process's standard output.
TEST_F(LogTest, DefaultCallbackWritesToStandardOutput) {
  LogSetCallback(nullptr, nullptr);
  ::testing::internal::CaptureStdout();
  LogWarning("w %d", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "WARNING: w 1\n");
}

// Loggers.
TEST_F(LogTest, SystemLoggerIsTheGlobalLog) {
  SystemLogger& system = GetSystemLogger();
  EXPECT_EQ(&system, &GetSystemLogger());
  system.SetLogLevel(kLogLevelWarning);
  EXPECT_EQ(LogGetLevel(), kLogLevelWarning);
  LogSetLevel(kLogLevelDebug);
  EXPECT_EQ(system.GetLogLevel(), kLogLevelDebug);

  system.LogInfo("n=%d", 3);
  system.LogMessage(kLogLevelVerbose, "dropped");
  EXPECT_THAT(Messages(), ::testing::ElementsAre("n=3"));
}

TEST_F(LogTest, LoggerPassesOnlyWhatBothLevelsAllow) {
  struct Case {
    LogLevel global;
    LogLevel own;
    LogLevel message;
    bool shown;
  } const cases[] = {
      {kLogLevelVerbose, kLogLevelError, kLogLevelWarning, false},
      {kLogLevelVerbose, kLogLevelError, kLogLevelError, true},
      {kLogLevelInfo, kLogLevelVerbose, kLogLevelDebug, false},
      {kLogLevelInfo, kLogLevelVerbose, kLogLevelInfo, true},
      {kLogLevelVerbose, kLogLevelVerbose, kLogLevelVerbose, true},
  };
  for (const Case& c : cases) {
    captured_.clear();
    LogSetLevel(c.global);
    Logger logger(&GetSystemLogger(), c.own);
    EXPECT_EQ(logger.GetLogLevel(), c.own);
    logger.LogMessage(c.message, "m");
    EXPECT_EQ(captured_.size(), c.shown ? 1u : 0u)
        << "global " << c.global << " own " << c.own << " message " << c.message;
  }
}

TEST_F(LogTest, LoggerChainsAndDefaults) {
  // A chain of loggers filters at every link; a new logger starts at verbose.
  LogSetLevel(kLogLevelVerbose);
  Logger middle(&GetSystemLogger());
  EXPECT_EQ(middle.GetLogLevel(), kLogLevelVerbose);
  Logger leaf(&middle);
  middle.SetLogLevel(kLogLevelWarning);
  leaf.LogInfo("dropped by the middle");
  leaf.LogWarning("w %s", "x");
  leaf.LogError("e");
  leaf.LogAssert("a");
  leaf.LogDebug("dropped");
  EXPECT_THAT(Messages(), ::testing::ElementsAre("w x", "e", "a"));

  // A logger without parent ends in the global log.
  captured_.clear();
  Logger orphan(nullptr);
  orphan.LogInfo("to the global log");
  EXPECT_THAT(Messages(), ::testing::ElementsAre("to the global log"));
}

}  // namespace
}  // namespace nimbus
