#include "lib/parallelFor.h"

#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "lib/thread.h"

namespace parallel_detail {

unsigned ThreadCount(size_t blocks, const ParallelOptions& options) {
  unsigned threads = options.threads;
  if (threads == 0) threads = std::thread::hardware_concurrency();
  threads = std::clamp(threads, 1u, std::max(options.maxThreads, 1u));
  return static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(blocks, 1)));
}

void RunOnThreads(unsigned threads, const std::function<void(const std::atomic<bool>& stop)>& work) {
  std::atomic<bool> stop{false};
  std::mutex errorMutex;
  std::exception_ptr error;
  auto guarded = [&] {
    try {
      work(stop);
    } catch (...) {
      std::lock_guard lock(errorMutex);
      if (!error) error = std::current_exception();
      stop.store(true);
    }
  };
  {
    // Joined on every way out (each Thread joins as it goes). The calling thread works too, so a
    // helper the system has no memory for is simply done without.
    std::vector<Thread> helpers;
    try {
      helpers.reserve(threads - 1);
      for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(guarded, kHelperStack);
    } catch (const std::bad_alloc&) {
    }
    guarded();
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace parallel_detail
