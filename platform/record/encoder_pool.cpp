#include "encoder_pool.h"

#include <malloc.h>

#include <cstring>
#include <new>

#include "platform/system/temporaries.h"

namespace bf {

std::string ThreadsProblem(int count) {
  // Each thread waits until all are started, so that they run at once.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  } gate;
  auto wait = [](void* g) -> void* {
    auto* gate = static_cast<Gate*>(g);
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->opened.wait(lock, [gate] { return gate->open; });
    return nullptr;
  };
  std::vector<pthread_t> threads;
  int failed = 0;
  {
    SignalBlock block;
    for (int i = 0; i < count && failed == 0; i++) {
      pthread_t thread;
      failed = pthread_create(&thread, nullptr, wait, &gate);
      if (failed == 0) {
        threads.push_back(thread);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.opened.notify_all();
  for (pthread_t thread : threads) {
    pthread_join(thread, nullptr);
  }
  return failed == 0 ? "" : std::strerror(failed);
}

std::unique_ptr<EncoderPool> EncoderPool::Start(int workers, uint64_t budget, uint64_t waitingCap,
                                                std::string* error) {
  std::unique_ptr<EncoderPool> pool(new EncoderPool());
  pool->workers_ = workers < 1 ? 1 : workers;
  pool->budget_ = budget;
  pool->waitingCap_ = waitingCap;
  if (pool->workers_ == 1) {
    return pool;
  }
  // The workers share one arena of the allocator: what one frees is there
  // for the next frame whichever worker takes it, so that the process holds
  // about what the running encoders hold rather than each worker's largest
  // frame (their allocations are few and large: they hardly contend).
  mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    *error = "cannot start the encoder's threads";
    return nullptr;
  }
  pthread_attr_setstacksize(&attributes, kStackBytes);
  // The threads start with the caught signals blocked, and keep them so:
  // the handlers run on the main thread.
  SignalBlock block;
  for (int i = 0; i < pool->workers_; i++) {
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, &EncoderPool::Main, pool.get());
    if (failed != 0) {
      pthread_attr_destroy(&attributes);
      *error = "cannot start " + std::to_string(pool->workers_) +
               " encoder threads: " + std::strerror(failed) + " (see --jobs)";
      return nullptr;  // the destructor stops those started
    }
    pool->threads_.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  return pool;
}

EncoderPool::~EncoderPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  changed_.notify_all();
  for (pthread_t thread : threads_) {
    pthread_join(thread, nullptr);
  }
}

void* EncoderPool::Main(void* pool) {
  BlockCaughtSignalsInThisThread();
  static_cast<EncoderPool*>(pool)->Work();
  return nullptr;
}

void EncoderPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return stopping_ || (!waiting_.empty() &&
                           (running_ == 0 || runningBytes_ + waiting_.front().working <= budget_));
    });
    if (stopping_) {
      return;
    }
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    waitingBytes_ -= job.holds;
    runningBytes_ += job.working;
    running_++;
    const uint64_t index = started_++;
    lock.unlock();
    changed_.notify_all();  // room in the queue
    Result result;
    try {
      result = job.run();
    } catch (const std::bad_alloc&) {
      result.error = "not enough memory";
    }
    job.run = nullptr;  // its input goes before the next is started
    lock.lock();
    results_[index - taken_] = std::move(result);
    done_[index - taken_] = true;
    runningBytes_ -= job.working;
    running_--;
    changed_.notify_all();
  }
}

void EncoderPool::Submit(Job job) {
  if (threads_.empty()) {
    results_.push_back(job.run());
    done_.push_back(true);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    const bool room = waiting_.size() + running_ < 2 * static_cast<size_t>(workers_);
    return room && (waitingBytes_ == 0 || waitingBytes_ + job.holds <= waitingCap_);
  });
  waitingBytes_ += job.holds;
  waiting_.push_back(std::move(job));
  results_.emplace_back();
  done_.push_back(false);
  lock.unlock();
  changed_.notify_all();
}

bool EncoderPool::TakeIfDone(Result* result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (done_.empty() || !done_.front()) {
    return false;
  }
  *result = std::move(results_.front());
  results_.pop_front();
  done_.pop_front();
  taken_++;
  return true;
}

EncoderPool::Result EncoderPool::TakeNext() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return done_.empty() || done_.front(); });
  if (done_.empty()) {
    return Result{{}, "no frame is being encoded"};
  }
  Result result = std::move(results_.front());
  results_.pop_front();
  done_.pop_front();
  taken_++;
  return result;
}

size_t EncoderPool::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return results_.size();
}

}  // namespace bf
