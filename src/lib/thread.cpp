#include "lib/thread.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace {

void* runBody(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  try {
    (*body)();
  } catch (...) {
    std::terminate();  // as std::thread does: a body handles its own failures
  }
  return nullptr;
}

// Frees an attribute object on every way out.
struct Attributes {
  pthread_attr_t attr;
  int status = pthread_attr_init(&attr);
  ~Attributes() {
    if (status == 0) pthread_attr_destroy(&attr);
  }
};

}  // namespace

Thread::Thread(std::function<void()> body, size_t stackBytes) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  Attributes attributes;
  if (attributes.status != 0) throw std::bad_alloc();
  // Whole pages, as some systems require, and never below the system's least.
  constexpr size_t kPage = size_t{16} << 10;
  size_t size = std::max<size_t>((stackBytes + kPage - 1) / kPage * kPage, PTHREAD_STACK_MIN);
  int rc = pthread_attr_setstacksize(&attributes.attr, size);
  if (rc == 0) rc = pthread_create(&id_, &attributes.attr, runBody, owned.get());
  // The system's word for "no memory for another thread's stack" is EAGAIN, the same as for a
  // limit on the number of threads, which only a memory limit comes near in practice.
  if (rc == EAGAIN || rc == ENOMEM) throw std::bad_alloc();
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "start a thread");
  owned.release();  // the thread owns it now
  joinable_ = true;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable_) Join();
    id_ = other.id_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) Join();
}

void Thread::Join() {
  if (!joinable_) return;
  pthread_join(id_, nullptr);
  joinable_ = false;
}

void Thread::Detach() {
  if (!joinable_) return;
  pthread_detach(id_);
  joinable_ = false;
}
