#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>

/// How ParallelFor splits its work.
struct ParallelOptions {
  size_t block = 1;         ///< neighbouring indices one thread takes at a time
  unsigned threads = 0;     ///< threads to use, the caller's included; 0: one per core
  unsigned maxThreads = 8;  ///< the most threads used whatever the machine has
};

namespace parallel_detail {

/// Threads for this many blocks: never more than there are blocks.
unsigned ThreadCount(size_t blocks, const ParallelOptions& options);

/// Runs work on threads threads (the caller's among them) and waits for all. The first exception
/// raises stop for the others and is rethrown once every thread has returned.
void RunOnThreads(unsigned threads, const std::function<void(const std::atomic<bool>& stop)>& work);

}  // namespace parallel_detail

/// Calls the item function for every index in [0, count), spread over threads that take blocks of
/// neighbouring indices. makeWorker() runs once on each thread and returns that thread's item
/// function (callable with a size_t), so per-thread state lives in it. After the first exception no
/// thread takes another block; that exception is rethrown here once all threads have stopped.
template <typename MakeWorker>
void ParallelFor(size_t count, const ParallelOptions& options, MakeWorker makeWorker) {
  if (count == 0) return;
  const size_t block = std::max<size_t>(options.block, 1);
  std::atomic<size_t> next{0};
  parallel_detail::RunOnThreads(parallel_detail::ThreadCount((count + block - 1) / block, options),
                                [&](const std::atomic<bool>& stop) {
                                  auto item = makeWorker();
                                  while (!stop.load(std::memory_order_relaxed)) {
                                    size_t start = next.fetch_add(block);
                                    if (start >= count) break;
                                    for (size_t i = start, end = std::min(start + block, count); i < end; ++i)
                                      item(i);
                                  }
                                });
}
