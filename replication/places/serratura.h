#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <functional>

namespace tovrin {

// A serial queue: each job starts after every job given before it has ended, whether that one
// succeeded or failed. Lives on one thread's event loop.
class Serratura {
  public:
    QCoro::Task<void> esegui(std::function<QCoro::Task<void>()> lavoro);
    bool occupata() const noexcept { return occupata_; }

  private:
    struct Ingresso;
    void esci();

    std::deque<std::coroutine_handle<>> coda_;
    bool occupata_ = false;
};

}  // namespace tovrin
