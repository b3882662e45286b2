#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

#include "core/bunch/luogo.h"
#include "core/bunch/orario.h"
#include "replication/places/luogo_file.h"
#include "replication/places/riferimento_luogo.h"

namespace tovrin {

// Opens the place of a replica record. The desktop opens disk files and folders; the other
// kinds answer why they do not open here.
class Fabbrica {
  public:
    explicit Fabbrica(Orario& orario = orarioDiSistema()) : orario_(orario) {}

    // Set while the user's own action runs; background work never shows a prompt.
    bool puoChiedere = false;

    std::unique_ptr<Luogo> apri(const RiferimentoLuogo& copia) const;
    // The conflict copies a sync service left beside a disk file replica: the other .tovrin
    // files of its folder whose name begins with its own, less ".tovrin". Empty on any failure.
    QCoro::Task<std::vector<std::unique_ptr<LuogoFile>>> vicine(RiferimentoLuogo copia) const;
    // A disk place inside a Google Drive for desktop folder is never written.
    QCoro::Task<bool> soloLettura(RiferimentoLuogo copia) const;

  private:
    Orario& orario_;
};

}  // namespace tovrin
