#pragma once

#include <string>

#include "core/bunch/luogo.h"

namespace tovrin {

// A folder replica of the earlier format on the local disk: one file per block, each created
// only if absent, so concurrent writers cannot damage each other and no lock is needed.
class LuogoDisco : public Luogo {
  public:
    explicit LuogoDisco(std::string cartella) : cartella_(std::move(cartella)) {}

    std::string tipo() const override { return "disco"; }
    std::string descrizione() const override { return cartella_; }
    const std::string& cartella() const noexcept { return cartella_; }

    QCoro::Task<std::vector<std::string>> elenca(std::string sotto) override;
    QCoro::Task<std::optional<Byte>> leggi(std::string percorso) override;
    QCoro::Task<bool> scriviSeNonEsiste(std::string percorso, Byte dati) override;

  private:
    std::string cartella_;
};

}  // namespace tovrin
