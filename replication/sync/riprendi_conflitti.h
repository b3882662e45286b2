#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/bunch/luogo.h"
#include "replication/places/fabbrica.h"
#include "replication/places/luogo_file.h"
#include "replication/places/riferimento_luogo.h"
#include "replication/registry/registro.h"

namespace tovrin {

// What a description of a version taken back from the place's history ends with.
inline constexpr std::string_view kVersioneSovrascritta = " · versione sovrascritta";

// Blocks taken back into one replica from one source: a conflict copy beside it, or the
// overwritten versions of its own file.
struct ConflittoRipreso {
    std::string copia;        // the replica record that received them
    std::string descrizione;  // the conflict copy's, or the replica's with kVersioneSovrascritta
    std::size_t blocchi = 0;
    friend bool operator==(const ConflittoRipreso&, const ConflittoRipreso&) = default;
};

// An opened replica of the Bunch with its registry record.
struct CopiaConflitti {
    CopiaRegistro copia;
    std::shared_ptr<Luogo> luogo;
};

// The conflict copies a sync service left beside a single-file replica.
using CercaVicine =
    std::function<QCoro::Task<std::vector<std::unique_ptr<LuogoFile>>>(RiferimentoLuogo)>;
CercaVicine vicineDi(const Fabbrica& fabbrica);

// Takes back into each replica the segments, deposit keys, deposits and access blocks it
// lacks from two sources that would otherwise lose them: conflict copies of its file (files
// beside it holding the Bunch's header `testata`, never deleted here) and overwritten
// versions of a container (only places that keep versions answer). The replicas given must
// be known to hold this Bunch. A block is taken only when its name fits its family and its
// data has the fingerprint in the name. The answer replaces the Bunch's earlier findings,
// each adding the count of the earlier one with the same description. A source that fails is
// skipped: the next alignment tries again.
QCoro::Task<std::vector<ConflittoRipreso>> riprendiConflitti(
    Registro& registro, std::string idBunch, nlohmann::ordered_json testata,
    std::vector<CopiaConflitti> copie, CercaVicine vicine,
    std::vector<ConflittoRipreso> precedenti = {});

}  // namespace tovrin
