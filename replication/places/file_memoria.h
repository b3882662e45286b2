#pragma once

#include <optional>
#include <string>

#include "replication/places/file_backend.h"
#include "replication/places/serratura.h"

namespace tovrin {

// A file held in memory: a new Bunch built before it is written anywhere, a picked file read
// whole. Nothing until the first write.
class FileMemoria : public FileBackend {
  public:
    explicit FileMemoria(std::string nome = "file") : nome_(std::move(nome)) {}

    std::string tipo() const override { return "memoria"; }
    std::string descrizione() const override { return nome_; }

    QCoro::Task<std::optional<Byte>> leggi() override;
    bool haAccoda() const override { return true; }
    QCoro::Task<bool> accoda(std::uint64_t posizione, Byte dati,
                             std::uint64_t lunghezzaVista) override;
    bool haRiscrivi() const override { return true; }
    QCoro::Task<void> riscrivi(Byte dati) override;
    bool haSostituisciConLapide() const override { return true; }
    QCoro::Task<void> sostituisciConLapide(Byte dati) override;
    bool haSostituisciSeUguale() const override { return true; }
    QCoro::Task<bool> sostituisciSeUguale(Byte dati, std::uint64_t lunghezzaVista,
                                          Byte improntaVista) override;
    bool haDistruggi() const override { return true; }
    QCoro::Task<void> distruggi() override;
    QCoro::Task<void> conBlocco(std::function<QCoro::Task<void>()> lavoro) override;

    // The content as it is now, for whoever built it here.
    const std::optional<Byte>& contenuto() const noexcept { return contenuto_; }
    void imposta(std::optional<Byte> contenuto) { contenuto_ = std::move(contenuto); }

  private:
    std::string nome_;
    std::optional<Byte> contenuto_;
    Serratura serratura_;
};

}  // namespace tovrin
