#pragma once

#include <functional>
#include <optional>
#include <string>

#include "replication/drive/servizio_drive.h"
#include "replication/places/file_backend.h"

namespace tovrin {

// A single-file replica on Google Drive. Drive has no append and no lock across devices: the
// file is written whole, under a busy signal in its own properties, and what another device
// overwrote is taken back from the file's revisions.
class FileDrive : public FileBackend {
  public:
    FileDrive(ServizioDrive& servizio, std::string idFile, std::string etichetta,
              std::optional<std::string> account, std::function<bool()> puoChiedere);

    std::string tipo() const override { return "drive"; }
    std::string descrizione() const override { return etichetta_; }
    const std::string& idFile() const noexcept { return id_; }

    // Downloads only when Drive's checksum differs from the content this process holds.
    QCoro::Task<std::optional<Byte>> leggi() override;
    bool haRiscrivi() const override { return true; }
    QCoro::Task<void> riscrivi(Byte dati) override;
    bool haSostituisciConLapide() const override { return true; }
    QCoro::Task<void> sostituisciConLapide(Byte dati) override;
    bool haSostituisciSeUguale() const override { return true; }
    QCoro::Task<bool> sostituisciSeUguale(Byte dati, std::uint64_t lunghezzaVista,
                                          Byte improntaVista) override;
    bool haDistruggi() const override { return true; }
    QCoro::Task<void> distruggi() override;
    bool haVersioniRecenti() const override { return true; }
    QCoro::Task<std::vector<VersioneFile>> versioniRecenti(std::int64_t dopo,
                                                           std::set<std::string> nomiNoti) override;
    // Deletes the earlier revisions holding no block the sync would take back beyond
    // `presenti`; one that cannot be read is kept.
    bool haDimenticaVersioni() const override { return true; }
    QCoro::Task<void> dimenticaVersioni(std::set<std::string> presenti) override;
    QCoro::Task<void> conBlocco(std::function<QCoro::Task<void>()> lavoro) override;
    // Drive's checksum is asked again at the next read (unless this process holds the signal).
    void rinfresca() override { servizio_.conoscenza(id_).quandoNoto = 0; }

  private:
    DescrittoreDrive descrittore() const { return {puoChiedere_ && puoChiedere_(), account_}; }
    QCoro::Task<QByteArray> chiedi(RichiestaDrive r);
    QCoro::Task<void> leggiMetadatiOra();
    QCoro::Task<void> conSegnale(std::function<QCoro::Task<void>()>& lavoro);
    // Uploads the whole content with these properties (null removes one).
    QCoro::Task<void> carica(Byte dati, nlohmann::json proprieta);
    // Replaces the content and deletes every earlier revision.
    QCoro::Task<void> sostituisci(Byte dati, bool lapide);
    void ricorda(std::shared_ptr<const Byte> contenuto, const std::string& md5);

    ServizioDrive& servizio_;
    std::string id_;
    std::string etichetta_;
    std::optional<std::string> account_;
    std::function<bool()> puoChiedere_;
};

// The MD5 of bytes in lower-case hexadecimal, as Drive reports it.
std::string md5Esadecimale(VistaByte dati);

}  // namespace tovrin
