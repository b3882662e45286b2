#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bunch/luogo.h"
#include "core/crypto/byte.h"
#include "replication/places/riferimento_luogo.h"
#include "replication/registry/registro.h"
#include "replication/sync/gestore.h"
#include "replication/sync/sincronizzazione.h"

namespace tovrin {

// The names of the devices, other than this one, that have seen only that replica among the
// live ones of the Bunch's list "sorelle" (the map's JSON object). Empty without an identity.
std::vector<std::string> dispositiviSoloSu(const nlohmann::ordered_json& sorelle,
                                           std::string_view identita,
                                           std::string_view questoDispositivo);

// The operations on single replicas that keep three things in step: the replicas in their
// places, the device registry and the Bunch's own list. None needs the password. A refusal
// changes nothing; "cambio" goes out through the engine whenever something changed.
class CicloRepliche {
  public:
    // How a replica is detached: the engine's own way moves the open Bunch off a replica in
    // use. Without it the registry detaches, and a replica in use is left attached.
    using Dissocia = std::function<QCoro::Task<void>(std::string idBunch, std::string idCopia)>;

    CicloRepliche(Gestore& gestore, Registro& registro, Dissocia dissocia = {});

    struct Esistente {
        VoceRegistro voce;
        bool sorella = false;  // the Bunch was already known here, and has just been aligned
    };
    // Adds a replica that already holds a Bunch. A Bunch known here is aligned at once against
    // the header read; a new one waits in the list to be opened with its password.
    QCoro::Task<Esistente> aggiungiEsistente(std::shared_ptr<Luogo> luogo, RiferimentoLuogo rif);

    // A new replica of the Bunch at the place, filled by a full alignment (only encrypted
    // blocks travel). A place that already holds this Bunch only receives what it lacks.
    QCoro::Task<EsitoAllineamento> creaSorella(std::string idBunch, std::shared_ptr<Luogo> luogo,
                                               RiferimentoLuogo rif);

    struct Conversione {
        EsitoAllineamento esito;
        bool dissociata = false;  // the folder replica was detached on this device
    };
    // A single-file replica made from a folder replica of the earlier format. The folder is
    // detached only when the new file ends in line, and its files are never deleted.
    QCoro::Task<Conversione> convertiInFile(std::string idBunch, std::string idCopia,
                                            std::shared_ptr<Luogo> luogo, RiferimentoLuogo rif);

    // Attaches a detached replica again and aligns the Bunch; nothing when the alignment
    // failed, and the replica stays waiting.
    QCoro::Task<std::optional<EsitoAllineamento>> riassocia(std::string idBunch,
                                                            std::string idCopia);

    // Takes the replica off this device's list; its files stay where they are.
    void rimuovi(const std::string& idBunch, const std::string& idCopia);

    struct Cancellata {
        std::string descrizione;
        std::string esito = "cancellata";
    };
    // Deletes a single-file replica of the open Bunch, file and record, only when another
    // live replica exists, no other device depends on this one alone, and both were in line
    // right before; it is declared dead in the Bunch's list first, so no device waits for it.
    QCoro::Task<Cancellata> cancellaReplica(std::string idBunch, std::string idCopia);

    // dispositiviSoloSu over the open Bunch's list; empty when no Bunch is open.
    std::vector<std::string> dispositiviSoloSu(std::string_view identita) const;

    // A complete single-file replica without an identity, to add on another device: from the
    // replica in use when reachable, else the first reachable one.
    QCoro::Task<Byte> fileDiTrasferimento(std::string idBunch);

  private:
    struct Riempita {
        EsitoAllineamento esito;
        std::string idCopia;
    };
    QCoro::Task<Riempita> riempi(std::string idBunch, std::shared_ptr<Luogo> luogo,
                                 RiferimentoLuogo rif);
    bool inUso(std::string_view idBunch, std::string_view idCopia) const;

    Gestore& gestore_;
    Registro& registro_;
    Dissocia dissocia_;
};

}  // namespace tovrin
