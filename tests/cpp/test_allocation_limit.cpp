// The memory check made before large allocations: what it refuses, the error
// it throws, and the figure it compares with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <new>
#include <quorvex/errors.hpp>
#include <string>

#include "records/allocation_limit.hpp"

namespace {

using quorvex::allocation_too_large;
using quorvex::available_memory_bytes;
using quorvex::check_allocation;

std::uint64_t physical_memory_bytes() {
  return static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
         static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(AllocationLimit, AvailableMemoryIsPositiveAndWithinPhysicalMemory) {
  const std::uint64_t available = available_memory_bytes();
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, physical_memory_bytes());
}

TEST(AllocationLimit, RequestsTheMachineCanMeetPass) {
  EXPECT_NO_THROW(check_allocation(0, "nothing"));
  EXPECT_NO_THROW(check_allocation(quorvex::unchecked_allocation_bytes, "a small block"));
  // A megabyte above the unchecked size is looked at and granted on any
  // machine that can run these tests.
  EXPECT_NO_THROW(check_allocation(quorvex::unchecked_allocation_bytes + (1u << 20), "a block"));
}

TEST(AllocationLimit, RequestsBeyondTheMachineAreRefusedWithAMessage) {
  for (const std::uint64_t bytes : {physical_memory_bytes() + 1, std::uint64_t{1} << 62,
                                    std::numeric_limits<std::uint64_t>::max()}) {
    try {
      check_allocation(bytes, "holding the moon");
      ADD_FAILURE() << bytes << " bytes were granted";
    } catch (const allocation_too_large& error) {
      const std::bad_alloc& as_alloc = error;  // handled wherever bad_alloc is
      const std::string message = as_alloc.what();
      EXPECT_EQ(message.rfind("holding the moon needs " + std::to_string(bytes) + " bytes (", 0),
                0u)
          << message;
      EXPECT_NE(message.find(" GB), more than the "), std::string::npos) << message;
      EXPECT_NE(message.find(" of memory this machine can provide now."), std::string::npos)
          << message;
    }
  }
}

TEST(AllocationLimit, SeriesTooShortIsAnAllocationErrorWithItsMessage) {
  const quorvex::series_too_short error("too short");
  const quorvex::allocation_error& base = error;
  const std::bad_alloc& as_alloc = error;
  EXPECT_STREQ(base.what(), "too short");
  EXPECT_STREQ(as_alloc.what(), "too short");
}

}  // namespace
