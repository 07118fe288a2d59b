#include "records/allocation_limit.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <limits>
#include <locale>
#include <optional>
#include <quorvex/errors.hpp>
#include <sstream>
#include <string>

namespace quorvex {
namespace {

constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

// The first whitespace-separated number in `path`; empty when the file is
// missing or holds something else (cgroup v2 writes "max" for no limit).
std::optional<std::uint64_t> number_in_file(const char* path) {
  std::ifstream file(path);
  std::uint64_t value = 0;
  if (file >> value) return value;
  return std::nullopt;
}

// MemAvailable, the kernel's own estimate of what can be allocated without
// swapping; the free pages are a lower bound of it (they leave out the page
// cache that can be dropped), used where /proc is not mounted.
std::optional<std::uint64_t> system_available_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }
  return std::nullopt;
}

// Room left under the memory cgroup's limit, as a container sees its own
// group (cgroup v2, then v1). A v1 group without a limit reports a value near
// 2^63, which the minimum in available_memory_bytes ignores naturally. The
// usage counts the group's page cache, so the room errs on the small side.
std::optional<std::uint64_t> cgroup_room_bytes() {
  const struct {
    const char* limit;
    const char* usage;
  } files[] = {
      {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"},
      {"/sys/fs/cgroup/memory/memory.limit_in_bytes",
       "/sys/fs/cgroup/memory/memory.usage_in_bytes"},
  };
  for (const auto& f : files) {
    const std::optional<std::uint64_t> limit = number_in_file(f.limit);
    const std::optional<std::uint64_t> usage = number_in_file(f.usage);
    if (limit && usage) return *limit > *usage ? *limit - *usage : 0;
  }
  return std::nullopt;
}

// Room left under the process's address-space limit (RLIMIT_AS, what
// `ulimit -v` sets): the limit less the virtual size already mapped. Every
// allocation, however large the machine, fails past it.
std::optional<std::uint64_t> address_space_room_bytes() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (!(statm >> pages) || page_size <= 0) return std::nullopt;
  const std::uint64_t mapped = pages * static_cast<std::uint64_t>(page_size);
  const std::uint64_t cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return cap > mapped ? cap - mapped : 0;
}

// "34.4 GB", "512.0 MB": decimal units with one decimal, as memory figures
// are usually quoted, in the classic locale whatever the global one is.
std::string readable_bytes(std::uint64_t bytes) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(1);
  if (bytes >= 1000000000) {
    text << static_cast<double>(bytes) / 1e9 << " GB";
  } else {
    text << static_cast<double>(bytes) / 1e6 << " MB";
  }
  return text.str();
}

}  // namespace

std::uint64_t available_memory_bytes() {
  std::uint64_t available = no_limit;
  if (const std::optional<std::uint64_t> system = system_available_bytes()) {
    available = *system;
  }
  if (const std::optional<std::uint64_t> room = cgroup_room_bytes()) {
    available = std::min(available, *room);
  }
  if (const std::optional<std::uint64_t> room = address_space_room_bytes()) {
    available = std::min(available, *room);
  }
  return available;
}

void check_allocation(std::uint64_t bytes, const std::string& what) {
  if (bytes <= unchecked_allocation_bytes) return;
  const std::uint64_t available = available_memory_bytes();
  if (bytes <= available) return;
  throw allocation_too_large(
      what + " needs " + std::to_string(bytes) + " bytes (" + readable_bytes(bytes) +
      "), more than the " + readable_bytes(available) + " of memory this machine can provide now.");
}

}  // namespace quorvex
