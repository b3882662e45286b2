#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/bunch/luogo.h"
#include "replication/registry/valore_registro.h"

namespace tovrin {

// The place the open Bunch writes through: the place of the replica in use, which a failed
// write replaces with the next replica that takes the same block. Writing the same bytes under
// the same name elsewhere, instead of repeating the change, keeps a write that landed before
// its failure was reported from becoming a second copy of the change.
class LuogoInUso : public Luogo, public std::enable_shared_from_this<LuogoInUso> {
  public:
    struct Candidata {
        CopiaRegistro copia;
        std::shared_ptr<Luogo> luogo;
    };
    // The replicas to try after a failure of the current one, in order.
    using Altre = std::function<QCoro::Task<std::vector<Candidata>>()>;
    // Told which replica took over.
    using Passata = std::function<void(const CopiaRegistro&)>;

    LuogoInUso(std::shared_ptr<Luogo> luogo, Altre altre, Passata passata);

    std::string tipo() const override { return luogo_->tipo(); }
    std::string descrizione() const override { return luogo_->descrizione(); }
    QCoro::Task<std::vector<std::string>> elenca(std::string sotto) override;
    QCoro::Task<std::optional<Byte>> leggi(std::string percorso) override;
    QCoro::Task<bool> scriviSeNonEsiste(std::string percorso, Byte dati) override;
    bool haScriviMolti() const override { return false; }
    void rinfresca() override { luogo_->rinfresca(); }

    const std::shared_ptr<Luogo>& attuale() const noexcept { return luogo_; }

  private:
    std::shared_ptr<Luogo> luogo_;
    Altre altre_;
    Passata passata_;
};

}  // namespace tovrin
