/*
 * Window commands linking Bunches with Google Drive. They create a Bunch in a new Drive file, add
 * a Drive sister replica to an existing Bunch, or attach an existing Drive file. They can also
 * attach a file picked in the desktop sync folder through the online API, or move a folder replica
 * online. Every command that talks to Drive first goes through drive(), which fails without an
 * OAuth client, and holds a GoogleDrive::Permesso for its whole run. Progress reaches the page
 * through s.passo, and s.gestore().daUtente() is called just before each replication step the user
 * started.
 */
#include "app/comandi/comandi_drive.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/comandi/comandi_luoghi.h"
#include "app/google/google_drive.h"
#include "app/messages/messaggi.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/spazi_js.h"
#include "replication/drive/protocollo_drive.h"
#include "replication/places/fabbrica.h"
#include "replication/places/file_disco.h"
#include "replication/places/luogo_file.h"
#include "replication/places/nomi_nuovi.h"
#include "replication/sync/ciclo_repliche.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;
using T = TipoArgomento;

GoogleDrive& drive(ServiziApplicazione& s) {
    if (!s.google())
        throw Errore(traduci(
            "Google Drive non è disponibile: questa versione non ha un client OAuth di Google "
            "(TOVRIN_GOOGLE_CLIENT_ID e TOVRIN_GOOGLE_CLIENT_SECRET)."));
    return *s.google();
}

// Returns the registry entry by value or throws ErroreCassaforte, so callers never handle an empty
// optional.
VoceRegistro voceDi(ServiziApplicazione& s, const std::string& idBunch) {
    std::optional<VoceRegistro> voce = s.registro().voce(idBunch);
    if (!voce) throw ErroreCassaforte(traduci("Bunch sconosciuto su questo dispositivo."));
    return std::move(*voce);
}

// A replica missing from the alignment result counts as not in line, and so does an empty idCopia.
bool allineataIn(const EsitoAllineamento& esito, const std::string& idCopia) {
    for (const EsitoCopia& e : esito.copie)
        if (e.id == idCopia) return e.stato == StatoCopia::allineata;
    return false;
}

QCoro::Task<json> creaBunchDrive(ServiziApplicazione& s, std::string etichetta,
                                 BufferSicuro password, std::string account) {
    // The label is checked after rifilaJs, so one made only of blank characters is refused before
    // Drive is asked.
    if (rifilaJs(etichetta).empty()) throw Errore(traduci("Manca il nome."));
    GoogleDrive& g = drive(s);
    GoogleDrive::Permesso permesso(g);
    s.passo(traduci("Preparo «{0}» su Google Drive.", nomeFileDaEtichetta(etichetta)));
    RiferimentoLuogo rif = co_await g.nuovaReplica(account, etichetta);
    s.passo(traduci("Cifro e scrivo il Bunch su Google Drive: può volerci qualche secondo."));
    std::shared_ptr<Luogo> luogo = s.fabbrica().apri(rif);
    s.gestore().daUtente();
    const VoceRegistro voce = co_await s.gestore().crea(
        std::move(luogo), std::move(rif), std::move(etichetta), std::move(password), s.kdfNuovi());
    // Creating counts as user activity, so the auto-lock restarts its wait from now.
    s.bloccoAutomatico().attivita();
    co_return bunchPerPagina(voce);
}

// A new Drive file for the Bunch, filled by a full alignment; the new replica's identifier and
// whether it ended in line.
struct Sorella {
    std::string idCopia;
    bool allineata = false;
};
QCoro::Task<Sorella> sorellaSuDrive(ServiziApplicazione& s, const std::string& idBunch,
                                    std::string account, std::string etichettaFile) {
    GoogleDrive& g = drive(s);
    s.passo(traduci("Preparo «{0}» su Google Drive.", nomeFileDaEtichetta(etichettaFile)));
    RiferimentoLuogo rif = co_await g.nuovaReplica(std::move(account), etichettaFile);
    // The file reference is kept before rif is moved, to find the new copy in the registry
    // afterwards.
    const std::string idFile = rif.rif;
    std::shared_ptr<Luogo> luogo = s.fabbrica().apri(rif);
    s.gestore().daUtente();
    s.passo(traduci("Allineo le repliche."));
    const EsitoAllineamento esito =
        co_await s.ciclo().creaSorella(idBunch, std::move(luogo), std::move(rif));
    Sorella fatta;
    // If no registry copy has type "drive" and this reference, idCopia stays empty and allineata
    // ends false.
    for (const CopiaRegistro& c : voceDi(s, idBunch).copie) {
        if (c.tipo == "drive" && c.rif == idFile) fatta.idCopia = c.id;
    }
    fatta.allineata = allineataIn(esito, fatta.idCopia);
    co_return fatta;
}

QCoro::Task<json> creaSorellaDrive(ServiziApplicazione& s, std::string idBunch,
                                   std::string account) {
    const VoceRegistro voce = voceDi(s, idBunch);
    GoogleDrive::Permesso permesso(drive(s));
    const Sorella fatta = co_await sorellaSuDrive(s, idBunch, std::move(account), voce.etichetta);
    // "completo" tells the page whether the new replica came out in line.
    co_return json{{"completo", fatta.allineata}};
}

QCoro::Task<json> aggiungiEsistente(ServiziApplicazione& s, RiferimentoLuogo rif) {
    // The file is refused when any registered copy on this device already has the same type and
    // reference.
    for (const VoceRegistro& voce : s.registro().cassaforti()) {
        for (const CopiaRegistro& c : voce.copie)
            if (c.tipo == rif.tipo && c.rif == rif.rif)
                throw Errore(
                    traduci("Questo file è già una replica di «{0}» su questo dispositivo.",
                            voce.etichetta));
    }
    std::shared_ptr<Luogo> luogo = s.fabbrica().apri(rif);
    s.gestore().daUtente();
    const CicloRepliche::Esistente aggiunta =
        co_await s.ciclo().aggiungiEsistente(std::move(luogo), std::move(rif));
    json r = bunchPerPagina(aggiunta.voce);
    // Passes through what the replication cycle reports about a sister replica.
    r["sorella"] = aggiunta.sorella;
    co_return r;
}

QCoro::Task<json> aggiungiReplicaDrive(ServiziApplicazione& s, std::string account,
                                       std::string testo) {
    GoogleDrive& g = drive(s);
    GoogleDrive::Permesso permesso(g);
    RiferimentoLuogo rif = co_await g.replicaEsistente(std::move(account), std::move(testo));
    co_return co_await aggiungiEsistente(s, std::move(rif));
}

// A Bunch picked inside Google's desktop folder is used through Drive online instead: the same
// file when tovrin made it, else a copy. The folder's file is never touched.
QCoro::Task<json> collegaViaDrive(ServiziApplicazione& s, std::string percorso,
                                  std::string account) {
    // Only a path handed out by the file picker is accepted.
    if (!s.consegnati().consegnato(Scelta::file, percorso))
        throw Errore("Questo file non è stato scelto con la finestra di scelta.");
    GoogleDrive& g = drive(s);
    GoogleDrive::Permesso permesso(g);
    auto locale = std::make_shared<LuogoFile>(std::make_unique<FileDisco>(percorso, percorso));
    std::optional<TestataBunch> testata;
    try {
        // Any Errore while reading leaves testata empty, as a headerless file does, and both give
        // the same message.
        testata = co_await Cassaforte::leggiTestata(*locale);
    } catch (const Errore&) {
        // not a container, or a header that does not read
    }
    if (!testata) throw Errore(traduci("Questo file non contiene un Bunch tovrin."));
    const std::string idBunch = testata->value("id", "");
    const std::string etichetta = testata->value("etichetta", "");
    const std::string nome = std::filesystem::path(percorso).filename().string();

    s.passo(traduci("Cerco lo stesso file su Google Drive."));
    // Only a file already named .tovrin is searched by name on Drive. A match is attached only if
    // it opens as a replica, has the same Bunch id in its header and passes rif.inUnFile().
    // Matches that fail any of these are skipped, and the first that passes is attached.
    if (nome.ends_with(".tovrin")) {
        // Built first: GCC 12 mishandles a braced list inside a co_await.
        DescrittoreDrive chi{true, account};
        const std::vector<std::string> trovati =
            co_await g.servizio().fileConNome(std::move(chi), nome);
        for (const std::string& id : trovati) {
            RiferimentoLuogo rif;
            try {
                rif = co_await g.replicaEsistente(account, id);
            } catch (const Errore&) {
                continue;
            }
            auto luogo = s.fabbrica().apri(rif);
            const std::optional<TestataBunch> sua = co_await Cassaforte::leggiTestata(*luogo);
            if (!sua || sua->value("id", "") != idBunch || !rif.inUnFile()) continue;
            json r = co_await aggiungiEsistente(s, std::move(rif));
            r["avviso"] = traduci(
                "È lo stesso file di una replica su Google Drive online: tovrin lo usa via API, "
                "non attraverso la cartella.");
            co_return r;
        }
    }
    // This point is reached when the name differs or no match passed. The local file is exported
    // without the blocchi::kCopia block and uploaded under the label plus "-online".
    s.passo(traduci("Il file è nato fuori da tovrin: ne faccio una copia su Google Drive online."));
    const std::set<std::string> senza = {std::string(blocchi::kCopia)};
    Byte contenuto = co_await locale->esportaSenza(senza);
    const std::string nomeNuovo = nomeFileDaEtichetta(etichetta + "-online");
    DescrittoreDrive d{true, account};
    const std::string id =
        co_await g.servizio().creaFile(std::move(d), nomeNuovo, std::move(contenuto));
    RiferimentoLuogo rif = co_await g.replicaEsistente(account, id);
    json r = co_await aggiungiEsistente(s, std::move(rif));
    r["avviso"] = traduci(
        "Il Bunch era nella cartella di Google Drive per il desktop, in un file non creato da "
        "tovrin: ne ho fatto una copia su Google Drive online («{0}») e uso quella. Il file "
        "nella cartella non l'ho toccato: cancellalo tu quando non serve più.",
        nomeNuovo);
    co_return r;
}

// A replica in Google's desktop folder moves to Drive online: the new replica first, and the
// folder's one is detached here only once the new one is in line.
QCoro::Task<json> passaADrive(ServiziApplicazione& s, std::string idBunch, std::string idCopia,
                              std::string account) {
    // The Bunch and replica are checked before anything is created, so a wrong id leaves Drive
    // untouched.
    const VoceRegistro voce = voceDi(s, idBunch);
    if (!voce.trova(idCopia)) throw Errore(traduci("Replica non trovata."));
    GoogleDrive::Permesso permesso(drive(s));
    const std::string nomeNuovo = voce.etichetta + "-online";
    const Sorella fatta = co_await sorellaSuDrive(s, idBunch, std::move(account), nomeNuovo);
    // When the new replica is not in line, the folder replica stays attached and fatto is false.
    // The new Drive replica remains registered.
    if (!fatta.allineata) co_return json{{"fatto", false}};
    // The folder replica is detached only after a successful alignment; then listeners hear of the
    // change.
    co_await s.gestore().dissocia(idBunch, idCopia);
    s.notificaCambio();
    co_return json{{"fatto", true}};
}

}  // namespace

std::vector<Comando> comandiDrive(ServiziApplicazione& s) {
    return {
        {"drive_disponibile",
         {},
         TipoRisultato::json,
         GestoreSincrono(
             [&s](const Argomenti&) -> Risultato { return json(s.google() != nullptr); })},
        {"google_account",
         {},
         TipoRisultato::json,
         GestoreSincrono([&s](const Argomenti&) -> Risultato {
             // The known accounts are computed with the registry, so they can include accounts
             // tied to existing replicas.
             return json(drive(s).accountNoti(s.registro()));
         })},
        {"google_accedi",
         {{"account", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             GoogleDrive& g = drive(s);
             GoogleDrive::Permesso permesso(g);
             const std::string chi = a.testo("account");
             std::optional<std::string> account;
             // An empty account argument becomes nullopt, letting accedi proceed without a chosen
             // account.
             if (!chi.empty()) account = chi;
             const std::string dato = co_await g.accedi(std::move(account));
             co_return json(dato);
         })},
        {"crea_bunch_drive",
         {{"etichetta", T::testo}, {"password", T::segreto}, {"account", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             json creato = co_await creaBunchDrive(s, a.testo("etichetta"), a.segreto("password"),
                                                   a.testo("account"));
             co_return creato;
         })},
        {"crea_sorella_drive",
         {{"id", T::testo}, {"account", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             json esito = co_await creaSorellaDrive(s, a.testo("id"), a.testo("account"));
             co_return esito;
         })},
        {"aggiungi_replica_drive",
         {{"account", T::testo}, {"testo", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             json aggiunta = co_await aggiungiReplicaDrive(s, a.testo("account"), a.testo("testo"));
             co_return aggiunta;
         })},
        {"collega_via_drive",
         {{"fileScelto", T::testo}, {"account", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             json aggiunta = co_await collegaViaDrive(s, a.testo("fileScelto"), a.testo("account"));
             co_return aggiunta;
         })},
        {"passa_a_drive",
         {{"id", T::testo}, {"copia", T::testo}, {"account", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             json esito =
                 co_await passaADrive(s, a.testo("id"), a.testo("copia"), a.testo("account"));
             co_return esito;
         })},
    };
}

}  // namespace tovrin
