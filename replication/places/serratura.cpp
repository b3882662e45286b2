#include "replication/places/serratura.h"

#include <QTimer>

namespace tovrin {

struct Serratura::Ingresso {
    Serratura& s;
    bool await_ready() {
        if (s.occupata_) return false;
        s.occupata_ = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> chi) { s.coda_.push_back(chi); }
    void await_resume() const noexcept {}
};

QCoro::Task<void> Serratura::esegui(std::function<QCoro::Task<void>()> lavoro) {
    co_await Ingresso{*this};
    try {
        co_await lavoro();
    } catch (...) {
        esci();
        throw;
    }
    esci();
}

void Serratura::esci() {
    if (coda_.empty()) {
        occupata_ = false;
        return;
    }
    // The lock passes straight to the next job, which resumes from the event loop rather than
    // inside this one's return, so a long queue never deepens the stack.
    const auto prossimo = coda_.front();
    coda_.pop_front();
    QTimer::singleShot(0, [prossimo] { prossimo.resume(); });
}

}  // namespace tovrin
