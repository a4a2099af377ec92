// A pool of worker threads for a recording's encoder: jobs start in the
// order they were given, at most one a worker and as many at once as a
// memory budget allows, and their results are taken back in that order, so
// that what is made of them never depends on how many workers there are.
// The caller runs ahead while the workers encode, until the jobs not yet done
// reach twice the workers or the pixels they wait with pass a cap.
// With one worker there is no thread: each job runs as it is given.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bf {

// Why `count` threads cannot run at once here (the reason pthread_create
// gives, as when the user's processes are at their limit), or "" if they
// can: for an encoder that starts threads of its own and then fails without
// saying why.
std::string ThreadsProblem(int count);

class EncoderPool {
 public:
  // What a job made: its bytes, or why it failed.
  struct Result {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  struct Job {
    uint64_t holds = 0;    // bytes it holds while waiting (its input)
    uint64_t working = 0;  // bytes it holds at most while it runs, its input included
    std::function<Result()> run;
  };

  // The bytes each worker thread reserves for its stack.
  static constexpr uint64_t kStackBytes = uint64_t{2} << 20;

  // Starts `workers` threads (none for 1). `budget`: the bytes the running
  // jobs may hold together (a job larger than that runs alone); `waitingCap`:
  // the bytes the waiting jobs may hold together (one larger than that waits
  // alone).
  static std::unique_ptr<EncoderPool> Start(int workers, uint64_t budget, uint64_t waitingCap,
                                            std::string* error);
  // Stops the workers: jobs not started are dropped, running ones finish.
  ~EncoderPool();
  EncoderPool(const EncoderPool&) = delete;
  EncoderPool& operator=(const EncoderPool&) = delete;

  // Queues a job, first waiting until there is room for it.
  void Submit(Job job);
  // The result of the oldest job not yet taken: at once if it is done
  // (false if not), or waiting for it.
  bool TakeIfDone(Result* result);
  Result TakeNext();
  // Jobs given and not yet taken.
  size_t Pending() const;
  int Workers() const { return workers_; }

 private:
  EncoderPool() = default;
  static void* Main(void* pool);
  void Work();

  int workers_ = 1;
  uint64_t budget_ = 0;
  uint64_t waitingCap_ = 0;
  std::vector<pthread_t> threads_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> waiting_;     // not started, oldest first
  uint64_t waitingBytes_ = 0;   // what they hold
  uint64_t runningBytes_ = 0;   // what the running jobs may hold
  size_t running_ = 0;          // started and not done
  std::deque<Result> results_;  // of every job given and not taken, oldest first
  std::deque<bool> done_;       // beside results_
  uint64_t taken_ = 0;          // results taken so far
  uint64_t started_ = 0;        // jobs started so far
  bool stopping_ = false;
};

}  // namespace bf
