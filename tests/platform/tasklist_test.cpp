/*
 * Checks the list of this process's threads, their start times and their kernel names. Helper
 * threads are held alive by a pair of promises: one hands out the thread's id, the other lets it
 * end, so each query can be made both during its life and after the join.
 */
#include "platform/tasklist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "platform/sysinfo.h"

namespace {

bool Listed(uint32_t id) {
  const std::vector<uint32_t> ids = platform::ListProcessThreadIds();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(TaskList, ThreadsAndTheirStartTimes) {
  EXPECT_TRUE(Listed(platform::ThreadId()));
  EXPECT_TRUE(Listed(platform::ProcessId()));  // the main thread's id is the process id
  EXPECT_NE(platform::ProcessThreadStartTime(platform::ThreadId()), 0u);
  // Two calls must agree: the start time is a fixed property of the thread, not the time of
  // asking.
  EXPECT_EQ(platform::ProcessThreadStartTime(platform::ThreadId()),
            platform::ProcessThreadStartTime(platform::ThreadId()));

  std::promise<uint32_t> started;
  std::promise<void> release;
  std::thread t([&] {
    started.set_value(platform::ThreadId());
    release.get_future().wait();
  });
  const uint32_t id = started.get_future().get();
  EXPECT_TRUE(Listed(id));
  EXPECT_NE(platform::ProcessThreadStartTime(id), 0u);
  release.set_value();
  t.join();
  EXPECT_FALSE(Listed(id));
  // 0 stands for a thread that does not exist, which is why the live threads above must give
  // something else.
  EXPECT_EQ(platform::ProcessThreadStartTime(id), 0u);
  EXPECT_EQ(platform::ProcessThreadStartTime(0), 0u);
}

TEST(TaskList, KernelThreadNames) {
  std::promise<uint32_t> started;
  std::promise<void> release;
  std::thread t([&] {
    started.set_value(platform::ThreadId());
    release.get_future().wait();
  });
  const uint32_t id = started.get_future().get();
  // Reads the name back from the kernel, without going through the tested library; getline drops
  // the line break.
  auto comm = [id] {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string line;
    std::getline(in, line);
    return line;
  };
  EXPECT_TRUE(platform::SetKernelThreadName(id, "worker"));
  EXPECT_EQ(comm(), "worker");
  // Cut to 15 bytes, never inside a UTF-8 character: "abcdefghijklmn" + "é" would need 16.
  EXPECT_TRUE(platform::SetKernelThreadName(id, "abcdefghijklmn\xC3\xA9xyz"));
  EXPECT_EQ(comm(), "abcdefghijklmn");
  release.set_value();
  t.join();
  // The id belongs to no thread after the join, so naming it must fail.
  EXPECT_FALSE(platform::SetKernelThreadName(id, "gone"));
  EXPECT_FALSE(platform::DebuggerAttached());
}

}  // namespace
