/*
 * Runs queued tasks on whichever threads are inside helpUntil; lock_ guards the queue and the
 * count of waiting threads.
 */
#include "tools/dibhost/work_crew.h"

#include <utility>

namespace hostkit {

bool WorkCrew::handAvailable() const {
  std::lock_guard<std::mutex> hold(lock_);
  return waiting_ > queued_.size();
}

void WorkCrew::post(Task task) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    queued_.push_back(std::move(task));
  }
  changed_.notify_one();
}

// done() is called with lock_ held, so it must not call back into the crew.
void WorkCrew::helpUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> hold(lock_);
  while (!done()) {
    if (queued_.empty()) {
      ++waiting_;
      changed_.wait(hold);
      --waiting_;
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

// Passing through the lock keeps the notice from falling between a helper's done() check and its
// wait.
void WorkCrew::wake() {
  { std::lock_guard<std::mutex> hold(lock_); }
  changed_.notify_all();
}

}  // namespace hostkit
