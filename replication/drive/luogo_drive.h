#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/bunch/luogo.h"
#include "replication/drive/protocollo_drive.h"
#include "replication/drive/servizio_drive.h"

namespace tovrin {

// A replica of the earlier folder format on Google Drive: each block a file, in at most one
// level of subfolders, written only when absent.
class LuogoDrive : public Luogo {
  public:
    LuogoDrive(ServizioDrive& servizio, std::string idCartella, std::string etichetta,
               std::optional<std::string> account, std::function<bool()> puoChiedere);

    std::string tipo() const override { return "drive"; }
    std::string descrizione() const override { return etichetta_; }

    QCoro::Task<std::vector<std::string>> elenca(std::string sotto) override;
    QCoro::Task<std::optional<Byte>> leggi(std::string percorso) override;
    QCoro::Task<bool> scriviSeNonEsiste(std::string percorso, Byte dati) override;
    void rinfresca() override {
        cartelle_.clear();
        file_.clear();
    }

  private:
    DescrittoreDrive descrittore() const { return {puoChiedere_ && puoChiedere_(), account_}; }
    // The children of a folder, every page; only those named `nome` when given.
    QCoro::Task<std::vector<VoceDrive>> figli(std::string cartella,
                                              std::optional<std::string> nome);
    // The subfolder's identifier (the root for ""); created when asked and missing.
    QCoro::Task<std::optional<std::string>> cartella(std::string sotto, bool crea);

    ServizioDrive& servizio_;
    std::string id_;
    std::string etichetta_;
    std::optional<std::string> account_;
    std::function<bool()> puoChiedere_;
    std::map<std::string, std::string> cartelle_;  // subfolder name -> id
    std::map<std::string, std::string> file_;      // block path -> id
};

}  // namespace tovrin
