// dibread: the threads of a batch lending a hand with each other's work. A
// thread that has a piece of work others could do (a chunk of a picture to
// compress) posts it; threads with nothing of their own to do, and threads
// waiting for a posted piece to be done, run what is posted. No thread is
// started here: the crew is the threads that call in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace dibread {

class WorkCrew {
 public:
  // A piece of work; it must not throw and must not wait on the crew.
  using Task = std::function<void()>;

  WorkCrew() = default;
  WorkCrew(const WorkCrew&) = delete;
  WorkCrew& operator=(const WorkCrew&) = delete;

  void post(Task task);
  // Tasks posted and not yet taken.
  size_t queued() const;
  // Runs the oldest queued task on the calling thread; false when there was
  // none.
  bool runOne();
  // Runs queued tasks on the calling thread until done() holds, sleeping
  // while there are none. done() is asked with the crew's lock held; a
  // change that makes it true must be followed by wake() (a task's end
  // wakes the sleepers by itself).
  void helpUntil(const std::function<bool()>& done);
  void wake();

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Task> queued_;
};

}  // namespace dibread
