#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/bunch/orario.h"

namespace tovrin {

// Locks the open Bunch after a stretch without activity. Activity is reported natively (every
// key, pointer and wheel event of the window), so a page that hangs cannot keep a Bunch open;
// only an editor holding unsaved changes, as the page reports it, keeps a Bunch from being
// locked away under the user.
class BloccoAutomatico {
  public:
    // aperta: whether a Bunch is open. blocca: locks it, told the minutes of stillness, or
    // nothing for a lock that came from the system.
    BloccoAutomatico(Orario& orario, std::function<bool()> aperta,
                     std::function<void(std::optional<int> minuti)> blocca);
    ~BloccoAutomatico();
    BloccoAutomatico(const BloccoAutomatico&) = delete;
    BloccoAutomatico& operator=(const BloccoAutomatico&) = delete;

    static constexpr std::chrono::seconds kOgni{15};

    // 0: never.
    void impostaMinuti(int minuti) noexcept { minuti_ = minuti; }
    void attivita() noexcept;
    void impostaModifiche(bool inCorso) noexcept { modifiche_ = inCorso; }
    bool modificheInCorso() const noexcept { return modifiche_; }
    std::int64_t ultimoMovimento() const noexcept { return ultimo_; }

    // The check the timer runs every kOgni.
    void controlla();
    // The session was locked or the machine is going to sleep: lock now, unless an editor
    // holds unsaved changes. True when it locked.
    bool bloccaPerSistema();

  private:
    void programma();

    Orario& orario_;
    std::function<bool()> aperta_;
    std::function<void(std::optional<int>)> blocca_;
    int minuti_ = 10;
    bool modifiche_ = false;
    std::int64_t ultimo_;
    std::unique_ptr<Orario::Sveglia> sveglia_;
};

}  // namespace tovrin
