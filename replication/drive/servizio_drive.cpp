/*
 * Holds this process's Google Drive state and opens Drive places over it. The constructor ties the
 * token access, the API client and the clock together. Places built by apri receive the service
 * itself, so they share its client, tag and per-file knowledge. creaFile and fileConNome each send
 * one request through the client under the given descriptor, then read identifiers from the JSON
 * reply.
 */
#include "replication/drive/servizio_drive.h"

#include "replication/drive/file_drive.h"
#include "replication/drive/luogo_drive.h"
#include "replication/drive/protocollo_drive.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/luogo_file.h"

namespace tovrin {

// Members are built in declaration order, accesso_ before client_, which is why client_ can take
// accesso_ by reference here; tag_ is drawn once for the whole life of the service.
ServizioDrive::ServizioDrive(FonteToken& fonte, std::string radiceApi, Orario& orario)
    : accesso_(fonte, orario),
      client_(std::move(radiceApi), accesso_, orario),
      orario_(orario),
      tag_(casualeBase36(8)) {}

// The entry is created on the first request for an identifier, so every later caller with the same
// identifier gets the same object; nothing shown here removes entries.
ConoscenzaFileDrive& ServizioDrive::conoscenza(const std::string& idFile) {
    auto& c = file_[idFile];
    if (!c) c = std::make_unique<ConoscenzaFileDrive>();
    return *c;
}

std::unique_ptr<Luogo> ServizioDrive::apri(const RiferimentoLuogo& rif,
                                           std::function<bool()> puoChiedere) {
    // A single-file reference gets the Drive file wrapped in a LuogoFile with the clock; any other
    // reference becomes a LuogoDrive.
    if (rif.inUnFile()) {
        return std::make_unique<LuogoFile>(
            std::make_unique<FileDrive>(*this, rif.rif, rif.descrizione, rif.account,
                                        std::move(puoChiedere)),
            orario_);
    }
    return std::make_unique<LuogoDrive>(*this, rif.rif, rif.descrizione, rif.account,
                                        std::move(puoChiedere));
}

QCoro::Task<std::string> ServizioDrive::creaFile(DescrittoreDrive d, std::string nome,
                                                 Byte contenuto, nlohmann::json proprieta) {
    nlohmann::json metadati = {{"name", nome}, {"mimeType", "application/octet-stream"}};
    // appProperties is sent only when some are given, so the default empty object adds no field to
    // the metadata.
    if (!proprieta.empty()) metadati["appProperties"] = std::move(proprieta);
    RichiestaDrive r = richiestaMultipart("POST", "", "id", metadati, contenuto);
    const QByteArray risposta = co_await client_.chiedi(std::move(r), std::move(d));
    std::optional<std::string> id = leggiId(testoDi(risposta));
    // A reply with no id, or with an empty one, becomes an error whose message carries "rete", the
    // word the sync sorts it by.
    if (!id || id->empty())
        throw ErroreLuogo("Google Drive non ha dato l'ID del file creato: riprova (rete).");
    co_return *id;
}

QCoro::Task<std::vector<std::string>> ServizioDrive::fileConNome(DescrittoreDrive d,
                                                                 std::string nome) {
    RichiestaDrive r;
    r.percorso = "/drive/v3/files";
    // The name is escaped by virgolettatoDrive before it goes inside the quoted query, and trashed
    // files are left out. Only one page of up to 20 ids is asked for, and no further pages are
    // read.
    r.query = {{"q", "name = '" + virgolettatoDrive(nome) + "' and trashed = false"},
               {"fields", "files(id)"},
               {"pageSize", "20"},
               {"spaces", "drive"}};
    const QByteArray corpo = co_await client_.chiedi(std::move(r), std::move(d));
    std::vector<std::string> id;
    for (auto& v : leggiPagina(testoDi(corpo)).voci)
        id.push_back(std::move(v.id));
    co_return id;
}

}  // namespace tovrin
