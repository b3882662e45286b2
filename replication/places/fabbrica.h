#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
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

    // Opens a Google Drive place, where this program can reach Drive: the second argument
    // tells at each request whether a sign-in may be shown. Unset, Drive replicas do not open.
    using ApriDrive = std::function<std::unique_ptr<Luogo>(const RiferimentoLuogo&,
                                                           std::function<bool()> puoChiedere)>;
    ApriDrive apriDrive;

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
