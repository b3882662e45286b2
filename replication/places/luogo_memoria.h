#pragma once

#include <map>
#include <string>

#include "core/bunch/luogo.h"

namespace tovrin {

// A folder place in memory, for blocks the device remembers; never a registered replica.
class LuogoMemoria : public Luogo {
  public:
    explicit LuogoMemoria(std::string nome = "memoria") : nome_(std::move(nome)) {}

    std::string tipo() const override { return "memoria"; }
    std::string descrizione() const override { return nome_; }
    QCoro::Task<std::vector<std::string>> elenca(std::string sotto) override;
    QCoro::Task<std::optional<Byte>> leggi(std::string percorso) override;
    QCoro::Task<bool> scriviSeNonEsiste(std::string percorso, Byte dati) override;

    const std::map<std::string, Byte>& blocchi() const noexcept { return blocchi_; }

  private:
    std::string nome_;
    std::map<std::string, Byte> blocchi_;
};

}  // namespace tovrin
