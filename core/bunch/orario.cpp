#include "core/bunch/orario.h"

#include <qcoro/qcorotimer.h>

#include <QDateTime>
#include <algorithm>

namespace tovrin {

namespace {

class OrarioDiSistema : public Orario {
  public:
    std::int64_t adessoMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    QCoro::Task<void> attendi(std::chrono::milliseconds durata) override {
        co_await QCoro::sleepFor(durata);
    }
};

}  // namespace

Orario& orarioDiSistema() {
    static OrarioDiSistema orario;
    return orario;
}

struct OrarioManuale::Sospensione {
    OrarioManuale& orario;
    std::int64_t scadenza;
    bool await_ready() const noexcept { return scadenza <= orario.adesso_; }
    void await_suspend(std::coroutine_handle<> chi) { orario.attese_.push_back({scadenza, chi}); }
    void await_resume() const noexcept {}
};

QCoro::Task<void> OrarioManuale::attendi(std::chrono::milliseconds durata) {
    co_await Sospensione{*this, adesso_ + durata.count()};
}

void OrarioManuale::avanza(std::chrono::milliseconds durata) {
    const std::int64_t meta = adesso_ + durata.count();
    for (;;) {
        // Earliest due wait first; a resumed coroutine may add new waits.
        auto prossima = std::min_element(
            attese_.begin(), attese_.end(),
            [](const Attesa& a, const Attesa& b) { return a.scadenza < b.scadenza; });
        if (prossima == attese_.end() || prossima->scadenza > meta) break;
        adesso_ = std::max(adesso_, prossima->scadenza);
        const auto chi = prossima->chi;
        attese_.erase(prossima);
        chi.resume();
    }
    adesso_ = meta;
}

}  // namespace tovrin
