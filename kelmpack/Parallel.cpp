#include "kelmpack/Parallel.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <thread>
#endif

namespace {

// Beyond a few threads the kernel's file lookups, which they mostly wait
// for, gain little; fewer items than this a part do not repay a thread.
constexpr size_t MostParts = 4;
constexpr size_t FewestPerPart = 64;

}  // namespace

void inParallel(size_t count, const std::function<void(size_t begin, size_t end)>& work) {
  std::atomic<bool> failed = false;
  auto part = [&work, &failed](size_t begin, size_t end) {
    try {
      work(begin, end);
    } catch (...) {
      failed = true;
    }
  };
#ifndef _WIN32
  // The build for Windows has no threads of the C++ library.
  size_t processors = std::max(1u, std::thread::hardware_concurrency());
  size_t parts = std::clamp(count / FewestPerPart, size_t{1}, std::min(processors, MostParts));
  std::vector<std::thread> threads;
  size_t begin = 0;
  for (size_t index = 0; index + 1 < parts; ++index) {
    size_t end = count * (index + 1) / parts;
    try {
      threads.emplace_back(part, begin, end);
    } catch (const std::system_error&) {
      part(begin, end);  // no thread to be had: the part is done here
    }
    begin = end;
  }
  part(begin, count);
  for (std::thread& thread : threads) thread.join();
#else
  part(0, count);
#endif
  if (failed) throw std::bad_alloc();
}
