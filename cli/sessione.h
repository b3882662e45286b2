#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "app/custode/portachiavi.h"
#include "app/google/google_drive.h"
#include "cli/riga.h"
#include "core/bunch/cassaforte.h"
#include "replication/places/fabbrica.h"
#include "replication/places/riferimento_luogo.h"
#include "replication/registry/archivio_registro.h"
#include "replication/registry/registro.h"
#include "replication/sync/ciclo_repliche.h"
#include "replication/sync/gestore.h"

namespace tovrin::cli {

// What one run of the command line works with: this device's registry in the data folder,
// the places it opens and the sync engine over them.
class Sessione {
  public:
    // Over the device's store already opened, or over one opened here (the data folder is made
    // when missing).
    explicit Sessione(std::unique_ptr<ArchivioRegistro> archivio = nullptr);
    ~Sessione();
    Sessione(const Sessione&) = delete;
    Sessione& operator=(const Sessione&) = delete;

    Registro& registro() noexcept { return *registro_; }
    Gestore& gestore() noexcept { return *gestore_; }
    CicloRepliche& ciclo() noexcept { return *ciclo_; }

    // A Bunch named on the command line, with the replica the name pointed at, if any.
    struct Scelta {
        std::string idBunch;
        std::optional<std::string> idCopia;
    };
    // BUNCH: the path of a replica, a known Bunch's identifier or its label. A single-file
    // replica this device does not know yet is added as an existing replica first.
    QCoro::Task<Scelta> scegli(std::string bunch);

    // Opens the Bunch of the command line's first argument with the password, from the replica
    // it names when it names one (standard error says so when another one was read, and why).
    // A command that writes aligns the replicas first; one that reads does when a replica is
    // known to be behind. Otherwise bringing them all into line is sincronizza's.
    QCoro::Task<Cassaforte*> apri(const Riga& riga, bool scrive = false);
    // After a save: one line on standard error for each replica it did not bring into line.
    // The save is safe in the others, so the command still succeeds.
    void avvisaMancate();

    // The command is over, and so is the process: the open Bunch's keys are wiped, what was
    // printed is flushed and the process ends here. What it built is not taken apart piece by
    // piece (for a large Bunch that costs more than opening it): the system takes the memory
    // back whole, and every change was already written and committed.
    [[noreturn]] void esci(int stato);

    // A replica record of a known Bunch: its identifier, or its path or description.
    CopiaRegistro copia(const std::string& idBunch, const std::string& replica) const;

    // The reference and the place of a single-file replica at a path on this disk.
    static RiferimentoLuogo riferimentoFile(const std::string& percorso);
    std::shared_ptr<Luogo> luogoFile(const RiferimentoLuogo& rif) const;

    // A Drive place on the command line: "drive:ACCOUNT" (a new file) or
    // "drive:ACCOUNT:ID-OR-LINK" (an existing one).
    struct DriveInRiga {
        std::string account;
        std::optional<std::string> idOLink;
    };
    static std::optional<DriveInRiga> driveInRiga(const std::string& testo);
    // Google Drive on this device; raises when this build or environment has no client.
    GoogleDrive& google();
    // The reference of a Drive place named on the command line: a new file for the label, or
    // the existing one the identifier points at.
    QCoro::Task<RiferimentoLuogo> riferimentoDrive(DriveInRiga luogo, std::string etichetta);

  private:
    std::unique_ptr<ArchivioRegistro> archivio_;
    std::unique_ptr<Registro> registro_;
    std::unique_ptr<Fabbrica> fabbrica_;
    std::unique_ptr<Portachiavi> portachiavi_;
    std::unique_ptr<GoogleDrive> google_;
    std::string senzaDrive_;  // why Drive is not available, when it is not
    std::unique_ptr<Gestore> gestore_;
    std::unique_ptr<CicloRepliche> ciclo_;
};

// An absolute, normalised path.
std::string assoluto(const std::string& percorso);

}  // namespace tovrin::cli
