#include "lib/parallelFor.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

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
    // Joined on every way out, a failure to start one included (std::jthread does this, but not
    // every C++ library has it yet).
    struct Helpers {
      std::vector<std::thread> threads;
      ~Helpers() {
        for (std::thread& thread : threads) thread.join();
      }
    } helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.threads.emplace_back(guarded);
    guarded();
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace parallel_detail
