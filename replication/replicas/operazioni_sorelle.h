#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bunch/luogo.h"
#include "replication/places/riferimento_luogo.h"
#include "replication/registry/registro.h"
#include "replication/replicas/sorelle.h"

namespace tovrin {

class Fabbrica;

// The operations on the Bunch's list of replicas that the sync engine runs. The engine gives
// what they need: the registry, the open Bunch as below, and a way to open places.

// The open Bunch as these operations see it.
struct BunchAperto {
    std::string id;
    nlohmann::ordered_json sorelle;            // the map "sorelle" as read now
    std::optional<std::string> identitaInUso;  // of the replica the Bunch is open from
    // Saves entries into the map "sorelle" (one segment, propagated like any save).
    std::function<QCoro::Task<void>(nlohmann::ordered_json voci)> scriviSorelle;
};

// Declares a replica dead, or alive again: writes its "c:" entry and marks the registry's
// records of that identity (a dead one is detached and waits for nothing). Answers true when
// the Bunch must be aligned again (a revival). aperto is null when no Bunch is open.
QCoro::Task<bool> dichiaraMorta(Registro& registro, const BunchAperto* aperto, std::string identita,
                                bool morta, std::int64_t adessoMs);

// Marks a replica as on a removable drive (or not) in the registry and, when its Bunch is open
// and the record has an identity, in the Bunch's list.
QCoro::Task<void> impostaOccasionale(Registro& registro, const BunchAperto* aperto,
                                     std::string idBunch, std::string idCopia, bool occasionale,
                                     std::int64_t adessoMs);

// How linking opens the places other devices wrote into the Bunch.
struct Aperture {
    std::function<std::unique_ptr<Luogo>(const RiferimentoLuogo&)> apri;
    // A place that is never written (a Google Drive for desktop folder).
    std::function<QCoro::Task<bool>(RiferimentoLuogo)> soloLettura;
};
Aperture apertureDi(const Fabbrica& fabbrica);

// What a reference written into the Bunch by any of its users may make this device open.
struct LimitiCollegamento {
    // A file larger than this is no Bunch worth reading whole.
    std::uint64_t massimoByte = 512ull << 20;
    // Folders the user chose on this device; a folder replica is tried only inside one.
    std::vector<std::string> cartelleScelte;
};
// The folders of the disk replicas this device already has, of any Bunch.
std::vector<std::string> cartelleScelte(const Registro& registro);
// Only a regular file whose name ends in ".tovrin" and that is not too large, or a folder
// inside a chosen one; never a FIFO, a device, a link to one or a missing path.
bool daProvare(const RiferimentoLuogo& candidato, const LimitiCollegamento& limiti);

struct Collegamento {
    std::size_t collegate = 0;
    // The places opened for the new records, to be kept by the engine.
    std::vector<std::pair<std::string, std::unique_ptr<Luogo>>> luoghi;
};

// After an opening: the registry's records follow the list's dead marks, and every live
// replica of the list that this device does not know is looked for where other devices saw
// it; one found there with the same identity is added to the registry. When anything was
// linked the engine aligns the Bunch again. Failures skip the candidate.
QCoro::Task<Collegamento> collegaSorelleNote(Registro& registro, std::string idBunch,
                                             std::vector<Sorella> sorelle,
                                             std::optional<std::string> identitaInUso,
                                             Aperture aperture, LimitiCollegamento limiti);

}  // namespace tovrin
