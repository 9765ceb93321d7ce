// Tests of the platform layer: the thread with a stack of a chosen size.
#include "utils/platform.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>

namespace qv {
namespace {

// Larger than a thread's default stack (8 MiB with glibc's usual limit,
// 512 KiB on macOS, 1 MiB on Windows).
constexpr size_t kFrameBytes = size_t{24} << 20;

struct Probe {
  std::thread::id caller;
  bool other_thread = false;
  bool ran = false;
};

// Takes a frame of kFrameBytes and writes to every page of it, which
// overflows any stack smaller than that.
void use_large_frame(void* p) noexcept {
  volatile char frame[kFrameBytes];
  for (size_t i = 0; i < kFrameBytes; i += 4096) frame[i] = 1;
  frame[kFrameBytes - 1] = 1;
  Probe& probe = *static_cast<Probe*>(p);
  probe.other_thread = std::this_thread::get_id() != probe.caller;
  probe.ran = frame[0] == 1 && frame[kFrameBytes - 1] == 1;
}

// The function runs to its end on a new thread whose stack holds the frame,
// for a size that is not a whole number of pages, before run_on_stack
// returns.
TEST(PlatformTest, RunsTheFunctionOnAStackOfTheSizeAsked) {
  for (size_t extra : {size_t{0}, size_t{1}, size_t{12345}}) {
    SCOPED_TRACE(extra);
    Probe probe;
    probe.caller = std::this_thread::get_id();
    ASSERT_TRUE(run_on_stack(kFrameBytes + (size_t{1} << 20) + extra, use_large_frame, &probe));
    EXPECT_TRUE(probe.ran);
    EXPECT_TRUE(probe.other_thread);
  }
}

// A size no system can give is refused, and the function does not run.
TEST(PlatformTest, RefusesASizeThatCannotBeMet) {
  Probe probe;
  EXPECT_FALSE(run_on_stack(static_cast<size_t>(-1) - 100, use_large_frame, &probe));
  EXPECT_FALSE(probe.ran);
}

}  // namespace
}  // namespace qv
