#pragma once

#include <cstdint>
#include <string>

#include "replication/places/file_backend.h"
#include "replication/places/serratura.h"

namespace tovrin {

// The largest single-file replica read: a file anyone can make in an instant (a sparse one costs
// no disk) would otherwise be read whole into memory. Far above any Bunch this program writes.
inline constexpr std::uint64_t kMassimoFileReplica = std::uint64_t{1} << 30;

// A single-file replica on the local disk, through the disk commands. Writes within this
// process queue in its Serratura; the disk command's file lock keeps other processes out.
class FileDisco : public FileBackend {
  public:
    explicit FileDisco(std::string percorso, std::string etichetta = {});

    std::string tipo() const override { return "disco"; }
    std::string descrizione() const override { return etichetta_; }
    const std::string& percorso() const noexcept { return percorso_; }

    // A file larger than kMassimoFileReplica is refused (ErroreLuogo) before it is read.
    QCoro::Task<std::optional<Byte>> leggi() override;
    bool haLeggiInizio() const override { return true; }
    QCoro::Task<std::optional<Byte>> leggiInizio(std::size_t n) override;
    bool haAccoda() const override { return true; }
    QCoro::Task<bool> accoda(std::uint64_t posizione, Byte dati,
                             std::uint64_t lunghezzaVista) override;
    bool haSostituisciConLapide() const override { return true; }
    QCoro::Task<void> sostituisciConLapide(Byte dati) override;
    bool haSostituisciSeUguale() const override { return true; }
    QCoro::Task<bool> sostituisciSeUguale(Byte dati, std::uint64_t lunghezzaVista,
                                          Byte improntaVista) override;
    bool haDistruggi() const override { return true; }
    QCoro::Task<void> distruggi() override;
    QCoro::Task<void> conBlocco(std::function<QCoro::Task<void>()> lavoro) override;

  private:
    QCoro::Task<void> sostituisci(Byte dati);

    std::string percorso_;
    std::string etichetta_;
    Serratura serratura_;
};

}  // namespace tovrin
