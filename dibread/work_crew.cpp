/*
 * Shares a queue of tasks among the calling threads, oldest first; tasks run with the lock
 * released, so others can post and take meanwhile.
 */
#include "dibread/work_crew.h"

#include <utility>

namespace dibread {

size_t WorkCrew::queued() const {
  std::lock_guard<std::mutex> hold(lock_);
  return queued_.size();
}

bool WorkCrew::runOne() {
  Task task;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (queued_.empty()) return false;
    task = std::move(queued_.front());
    queued_.pop_front();
  }
  task();
  // Frees what the task captured before the sleepers wake.
  task = nullptr;
  wake();
  return true;
}

void WorkCrew::post(Task task) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    queued_.push_back(std::move(task));
  }
  changed_.notify_one();
}

void WorkCrew::helpUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> hold(lock_);
  while (!done()) {
    if (queued_.empty()) {
      changed_.wait(hold);
      continue;
    }
    Task task = std::move(queued_.front());
    queued_.pop_front();
    hold.unlock();
    task();
    task = nullptr;
    hold.lock();
    changed_.notify_all();
  }
}

// Taking the lock first waits out a helper that found done() false but is not yet asleep; it would
// miss the notification.
void WorkCrew::wake() {
  { std::lock_guard<std::mutex> hold(lock_); }
  changed_.notify_all();
}

}  // namespace dibread
