/*
 * Implements the two clocks. The system one reads Qt's wall clock and uses QCoro sleeps and Qt
 * single-shot timers. The manual one keeps a millisecond count and one vector of pending entries
 * that only avanza releases. Coroutine waits and alarms share that vector: a wait stores its
 * coroutine handle, while an alarm stores its callback and a number that its handle uses to remove
 * it. avanza repeatedly takes the earliest due entry, so entries added while it runs are picked up
 * in the same call.
 */
#include "core/bunch/orario.h"

#include <qcoro/qcorotimer.h>

#include <QDateTime>
#include <QTimer>
#include <algorithm>

namespace tovrin {

namespace {

class OrarioDiSistema : public Orario {
  public:
    std::int64_t adessoMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    QCoro::Task<void> attendi(std::chrono::milliseconds durata) override {
        co_await QCoro::sleepFor(durata);
    }
    std::unique_ptr<Sveglia> sveglia(std::chrono::milliseconds dopo,
                                     std::function<void()> chiama) override;
};

// A Qt single shot tied to an object of the handle's: when the handle goes, the shot is called
// off. The call itself lives in Qt's own timer, so it may drop its handle while it runs.
class SvegliaDiSistema : public Orario::Sveglia {
  public:
    SvegliaDiSistema(std::chrono::milliseconds dopo, std::function<void()> chiama) {
        // chiama is moved into the timer's functor, so the handle itself keeps nothing but the
        // context object.
        QTimer::singleShot(dopo, &contesto_, [chiama = std::move(chiama)] { chiama(); });
    }

  private:
    QObject contesto_;
};

std::unique_ptr<Orario::Sveglia> OrarioDiSistema::sveglia(std::chrono::milliseconds dopo,
                                                          std::function<void()> chiama) {
    return std::make_unique<SvegliaDiSistema>(dopo, std::move(chiama));
}

}  // namespace

Orario& orarioDiSistema() {
    // A function-local static: one instance for the program, made on first use.
    static OrarioDiSistema orario;
    return orario;
}

struct OrarioManuale::Sospensione {
    OrarioManuale& orario;
    std::int64_t scadenza;
    // A deadline at or before now completes without suspending, so attendi(0ms) goes on at once.
    bool await_ready() const noexcept { return scadenza <= orario.adesso_; }
    void await_suspend(std::coroutine_handle<> chi) {
        // The wait is queued with numero 0 and no callback. Its non-null handle is what avanza
        // uses to tell it from an alarm.
        orario.attese_.push_back({scadenza, chi, 0, {}});
    }
    void await_resume() const noexcept {}
};

QCoro::Task<void> OrarioManuale::attendi(std::chrono::milliseconds durata) {
    co_await Sospensione{*this, adesso_ + durata.count()};
}

class OrarioManuale::SvegliaManuale : public Orario::Sveglia {
  public:
    SvegliaManuale(OrarioManuale& orario, std::uint64_t numero)
        : orario_(orario), numero_(numero) {}
    ~SvegliaManuale() override {
        // Removing by numero calls the alarm off while it is still pending; after it has rung
        // nothing matches. Alarm numbers start at 1, so waits with numero 0 are never removed
        // here.
        std::erase_if(orario_.attese_, [this](const Attesa& a) { return a.numero == numero_; });
    }

  private:
    OrarioManuale& orario_;
    std::uint64_t numero_;
};

std::unique_ptr<Orario::Sveglia> OrarioManuale::sveglia(std::chrono::milliseconds dopo,
                                                        std::function<void()> chiama) {
    // The pre-increment makes the first number 1, keeping 0 for waits.
    const std::uint64_t numero = ++svegliePosate_;
    attese_.push_back({adesso_ + dopo.count(), {}, numero, std::move(chiama)});
    return std::make_unique<SvegliaManuale>(*this, numero);
}

void OrarioManuale::avanza(std::chrono::milliseconds durata) {
    // meta is fixed at the start, so an entry added while this runs rings in this call only if it
    // falls due by meta.
    const std::int64_t meta = adesso_ + durata.count();
    for (;;) {
        // Earliest due wait first; a resumed coroutine may add new waits.
        auto prossima = std::min_element(
            attese_.begin(), attese_.end(),
            [](const Attesa& a, const Attesa& b) { return a.scadenza < b.scadenza; });
        // On equal deadlines min_element returns the first such entry, so ties run in the order
        // they were set.
        if (prossima == attese_.end() || prossima->scadenza > meta) break;
        // max keeps time from moving back when an entry's deadline is already behind the current
        // time.
        adesso_ = std::max(adesso_, prossima->scadenza);
        // The entry is moved out and erased before it runs, because the resumed coroutine or the
        // callback may push to attese_, invalidating the iterator, or may drop its own handle.
        Attesa dovuta = std::move(*prossima);
        attese_.erase(prossima);
        if (dovuta.chi) {
            dovuta.chi.resume();
        } else {
            dovuta.chiama();
        }
    }
    // Time ends at meta even when nothing fell due.
    adesso_ = meta;
}

}  // namespace tovrin
