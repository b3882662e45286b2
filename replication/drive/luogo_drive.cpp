/*
 * Keeps blocks as files in one Google Drive folder, under paths of the form name or
 * subfolder/name. Each operation turns the part before the first slash into a folder id through
 * cartella, finds children by name through figli, and sends requests through servizio_.client()
 * with the descriptor current at that moment. cartelle_ and file_ keep ids across calls until
 * rinfresca clears them.
 */
#include "replication/drive/luogo_drive.h"

#include <set>

#include "replication/drive/protocollo_drive.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/percorsi.h"

namespace tovrin {

namespace {

struct Diviso {
    std::string sotto;
    std::string nome;
};
// Splits at the first slash only: "a/b/c" gives {"a","b/c"}, and "b" gives an empty subfolder,
// which cartella maps to the root.
Diviso dividi(const std::string& percorso) {
    const auto barra = percorso.find('/');
    if (barra == std::string::npos) return {"", percorso};
    return {percorso.substr(0, barra), percorso.substr(barra + 1)};
}

}  // namespace

LuogoDrive::LuogoDrive(ServizioDrive& servizio, std::string idCartella, std::string etichetta,
                       std::optional<std::string> account, std::function<bool()> puoChiedere)
    : servizio_(servizio),
      id_(std::move(idCartella)),
      etichetta_(std::move(etichetta)),
      account_(std::move(account)),
      puoChiedere_(std::move(puoChiedere)) {}

QCoro::Task<std::vector<VoceDrive>> LuogoDrive::figli(std::string cartella,
                                                      std::optional<std::string> nome) {
    std::string q = "'" + virgolettatoDrive(cartella) + "' in parents and trashed = false";
    if (nome) q += " and name = '" + virgolettatoDrive(*nome) + "'";
    std::vector<VoceDrive> voci;
    std::optional<std::string> pagina;
    // Each request after the first carries the previous page's token, and the loop ends on a
    // missing or empty token, so the result holds every matching child across all pages.
    do {
        RichiestaDrive r;
        r.percorso = "/drive/v3/files";
        r.query = {{"q", q},
                   {"fields", "nextPageToken,files(id,name,mimeType)"},
                   {"pageSize", "1000"},
                   {"spaces", "drive"}};
        if (pagina) r.query.emplace_back("pageToken", *pagina);
        const QByteArray corpo = co_await servizio_.client().chiedi(std::move(r), descrittore());
        PaginaDrive p = leggiPagina(testoDi(corpo));
        for (auto& v : p.voci)
            voci.push_back(std::move(v));
        pagina = std::move(p.prossima);
    } while (pagina && !pagina->empty());
    co_return voci;
}

QCoro::Task<std::optional<std::string>> LuogoDrive::cartella(std::string sotto, bool crea) {
    // Copies: GCC moves from what a co_return names, members and map entries included.
    if (sotto.empty()) co_return std::optional<std::string>(id_);
    if (const auto it = cartelle_.find(sotto); it != cartelle_.end())
        co_return std::optional<std::string>(it->second);
    // Subfolders are searched only among the root's children, so they are one level deep. The
    // first folder of that name in Drive's order wins, and files sharing the name are passed over.
    const std::vector<VoceDrive> voci = co_await figli(id_, sotto);
    for (const auto& v : voci) {
        if (v.tipoMime == kTipoCartellaDrive) {
            cartelle_[sotto] = v.id;
            co_return v.id;
        }
    }
    if (!crea) co_return std::nullopt;
    RichiestaDrive r;
    r.metodo = "POST";
    r.percorso = "/drive/v3/files";
    r.query = {{"fields", "id"}};
    const nlohmann::json corpo = {
        {"name", sotto}, {"mimeType", kTipoCartellaDrive}, {"parents", {id_}}};
    r.corpo = QByteArray::fromStdString(corpo.dump());
    r.tipo = "application/json; charset=UTF-8";
    const QByteArray risposta = co_await servizio_.client().chiedi(std::move(r), descrittore());
    const std::optional<std::string> nuova = leggiId(testoDi(risposta));
    // A creation answer without an id throws rather than returning nullopt, so a call with crea
    // true yields an id or an exception.
    if (!nuova) throw ErroreLuogo("Google Drive non ha dato l'ID della cartella creata (rete).");
    cartelle_[sotto] = *nuova;
    co_return *nuova;
}

QCoro::Task<std::vector<std::string>> LuogoDrive::elenca(std::string sotto) {
    std::vector<std::string> nomi;
    const std::optional<std::string> dove = co_await cartella(sotto, false);
    if (!dove) co_return nomi;
    const std::vector<VoceDrive> voci = co_await figli(*dove, std::nullopt);
    std::set<std::string> visti;
    for (const auto& v : voci) {
        // Folders are skipped, and a repeated name keeps its first entry. That entry's id is
        // cached under the path leggi would receive, so sotto "a" and nome "b" give "a/b".
        if (v.tipoMime == kTipoCartellaDrive || !visti.insert(v.nome).second) continue;
        nomi.push_back(v.nome);
        file_[sotto.empty() ? v.nome : sotto + "/" + v.nome] = v.id;
    }
    co_return nomi;
}

QCoro::Task<std::optional<Byte>> LuogoDrive::leggi(std::string percorso) {
    controllaPercorso(percorso);
    std::string idFile;
    if (const auto it = file_.find(percorso); it != file_.end()) {
        idFile = it->second;
    } else {
        const Diviso d = dividi(percorso);
        const std::optional<std::string> dove = co_await cartella(d.sotto, false);
        // Reading never creates the subfolder, and a missing one means the block is absent.
        if (!dove) co_return std::nullopt;
        const std::vector<VoceDrive> voci = co_await figli(*dove, d.nome);
        for (const auto& v : voci) {
            if (v.tipoMime != kTipoCartellaDrive) {
                idFile = v.id;
                break;
            }
        }
        if (idFile.empty()) co_return std::nullopt;
        file_[percorso] = idFile;
    }
    RichiestaDrive r;
    r.percorso = "/drive/v3/files/" + idFile;
    // alt=media asks for the file's contents rather than its metadata.
    r.query = {{"alt", "media"}};
    const QByteArray corpo = co_await servizio_.client().chiedi(std::move(r), descrittore());
    co_return Byte(corpo.begin(), corpo.end());
}

QCoro::Task<bool> LuogoDrive::scriviSeNonEsiste(std::string percorso, Byte dati) {
    controllaPercorso(percorso);
    const Diviso d = dividi(percorso);
    // With crea true, cartella returns an id or throws, so dove holds a value when it is
    // dereferenced below.
    const std::optional<std::string> dove = co_await cartella(d.sotto, true);
    const std::vector<VoceDrive> voci = co_await figli(*dove, d.nome);
    for (const auto& v : voci) {
        // Only a file of that name counts as already present; a folder with the same name does not
        // stop the upload.
        if (v.tipoMime != kTipoCartellaDrive) co_return false;
    }
    const nlohmann::json metadati = {{"name", d.nome}, {"parents", {*dove}}};
    RichiestaDrive r = richiestaMultipart("POST", "", "id", metadati, dati);
    const QByteArray risposta = co_await servizio_.client().chiedi(std::move(r), descrittore());
    // The id is cached only when the answer carries one, and true is returned either way.
    if (auto id = leggiId(testoDi(risposta))) file_[percorso] = *id;
    co_return true;
}

}  // namespace tovrin
