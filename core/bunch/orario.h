#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tovrin {

// The one clock and scheduler behind every time reading and every wait (retries, stillness
// checks, alignments, auto-lock), so tests move time by hand instead of sleeping.
class Orario {
  public:
    virtual ~Orario() = default;
    // Milliseconds since the epoch.
    virtual std::int64_t adessoMs() const = 0;
    virtual QCoro::Task<void> attendi(std::chrono::milliseconds durata) = 0;

    // A call due after a delay. Dropping the handle calls it off: unlike a wait, nothing is
    // left suspended when the one who set it goes away.
    class Sveglia {
      public:
        virtual ~Sveglia() = default;
    };
    virtual std::unique_ptr<Sveglia> sveglia(std::chrono::milliseconds dopo,
                                             std::function<void()> chiama) = 0;
};

// The system clock and Qt timers on the current thread's event loop.
Orario& orarioDiSistema();

// A clock that moves only when told: waits end when avanza() passes their deadline.
class OrarioManuale : public Orario {
  public:
    explicit OrarioManuale(std::int64_t inizioMs = 1764411330123) : adesso_(inizioMs) {}

    std::int64_t adessoMs() const override { return adesso_; }
    QCoro::Task<void> attendi(std::chrono::milliseconds durata) override;
    std::unique_ptr<Sveglia> sveglia(std::chrono::milliseconds dopo,
                                     std::function<void()> chiama) override;
    // Moves time forward, resuming in deadline order every wait and alarm that falls due.
    void avanza(std::chrono::milliseconds durata);
    // Waits and alarms not yet due.
    std::size_t inAttesa() const { return attese_.size(); }

  private:
    // A suspended wait (chi) or an alarm (numero, chiama), in the order they were set.
    struct Attesa {
        std::int64_t scadenza;
        std::coroutine_handle<> chi;
        std::uint64_t numero = 0;
        std::function<void()> chiama;
    };
    struct Sospensione;
    class SvegliaManuale;
    std::int64_t adesso_;
    std::uint64_t svegliePosate_ = 0;
    std::vector<Attesa> attese_;
};

}  // namespace tovrin
