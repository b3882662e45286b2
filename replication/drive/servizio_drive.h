#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bunch/luogo.h"
#include "core/bunch/orario.h"
#include "replication/drive/accesso_drive.h"
#include "replication/drive/client_drive.h"
#include "replication/places/riferimento_luogo.h"
#include "replication/places/serratura.h"

namespace tovrin {

// What this process knows of one Drive file, shared by every place opened on it.
struct ConoscenzaFileDrive {
    std::shared_ptr<const Byte> copia;  // the last content read or written
    std::string md5Copia;
    std::optional<std::string> md5Noto;  // Drive's md5Checksum as last reported
    std::int64_t quandoNoto = 0;
    bool rileggi = false;        // what Drive holds is not known: download
    bool dentroBlocco = false;   // a job holds the busy signal
    bool segnaleAcceso = false;  // this process's busy signal is set
    bool lapideSegnata = false;  // the file carries tovrinLapide
    std::map<std::string, std::set<std::string>> md5Visti;  // content MD5 -> its blocks' names
    Serratura serratura;
};

// Google Drive for this process: the tokens by account, the API client, the tag of this
// process's busy signals, and what is known of each file. Places opened here read whether a
// sign-in may be shown at each request.
class ServizioDrive {
  public:
    ServizioDrive(FonteToken& fonte, std::string radiceApi, Orario& orario = orarioDiSistema());

    AccessoDrive& accesso() noexcept { return accesso_; }
    ClientDrive& client() noexcept { return client_; }
    Orario& orario() noexcept { return orario_; }
    const std::string& tag() const noexcept { return tag_; }
    ConoscenzaFileDrive& conoscenza(const std::string& idFile);

    // The place of a "drive" reference; contacts nobody.
    std::unique_ptr<Luogo> apri(const RiferimentoLuogo& rif, std::function<bool()> puoChiedere);

    // A new file in the root of the account's Drive; its identifier.
    QCoro::Task<std::string> creaFile(DescrittoreDrive d, std::string nome, Byte contenuto,
                                      nlohmann::json proprieta = nlohmann::json::object());
    // The files with this name anywhere in the Drive (those this program may see).
    QCoro::Task<std::vector<std::string>> fileConNome(DescrittoreDrive d, std::string nome);

  private:
    AccessoDrive accesso_;
    ClientDrive client_;
    Orario& orario_;
    std::string tag_;
    std::map<std::string, std::unique_ptr<ConoscenzaFileDrive>> file_;
};

}  // namespace tovrin
