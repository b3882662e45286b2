/*
 * Builds the commands that create Bunches and their files: password strength, file name from a
 * label, new Bunch, attaching an existing file as a replica, a sister replica, converting a
 * replica into a file, and writing a transfer file. Every path from the page must first be one a
 * dialog handed out, checked through consegnati before any disk access. A Google Drive desktop
 * folder is either answered with viaDrive (when Google is available) or refused. Each operation
 * then calls gestore().daUtente() before handing the new place to the gestore or the replica
 * cycle.
 */
#include "app/comandi/comandi_luoghi.h"

#include <QSaveFile>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/messages/messaggi.h"
#include "core/bunch/cassaforte.h"
#include "core/crypto/impronte.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/robustezza.h"
#include "replication/places/fabbrica.h"
#include "replication/places/nomi_nuovi.h"
#include "replication/sync/ciclo_repliche.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;
using T = TipoArgomento;

// The strength of a password being typed, its advice in the interface's language.
json robustezza(const BufferSicuro& password) {
    // Advice strings come back as keys. Length and mixing advice are translated directly; every
    // other advice consumes the next found word in order, and at() throws if words run short.
    const Robustezza r = stimaRobustezza(password.testo());
    json consigli = json::array();
    std::size_t parola = 0;
    for (const std::string& c : r.consigli) {
        if (c == consiglioLunghezza || c == consiglioMescola)
            consigli.push_back(traduci(c));
        else
            consigli.push_back(traduci(consiglioParolaComune, r.paroleTrovate.at(parola++)));
    }
    return {{"bit", r.bit}, {"forte", r.forte}, {"livello", r.livello}, {"consigli", consigli}};
}

// A folder the user picked in the folder dialog, where a new file goes.
QCoro::Task<std::string> cartellaScelta(ServiziApplicazione& s, std::string cartella) {
    // Only a folder recorded as delivered by the folder dialog is accepted.
    if (!s.consegnati().consegnato(Scelta::cartella, cartella))
        throw Errore("Questa cartella non è stata scelta con la finestra di scelta.");
    RiferimentoLuogo rif{"disco", cartella, cartella, {}, {}};
    // Google's desktop folder keeps only the last writer's file: a Bunch there would lose
    // changes, and Drive online is not available on this device.
    if (co_await s.fabbrica().soloLettura(rif))
        throw Errore(
            traduci("Questa è una cartella di Google Drive per il desktop: qui tovrin crea "
                    "i Bunch solo su Google Drive online, che su questo dispositivo non "
                    "è disponibile."));
    co_return cartella;
}

}  // namespace

// Checks the folder and then asks for a fresh file name there from the label. No free name yields
// nullopt and an error asking for another folder.
QCoro::Task<RiferimentoLuogo> nuovoFile(ServiziApplicazione& s, std::string cartella,
                                        std::string etichetta) {
    const std::string scelta = co_await cartellaScelta(s, std::move(cartella));
    std::optional<RiferimentoLuogo> rif = co_await nuovoFileSuDisco(scelta, std::move(etichetta));
    if (!rif)
        throw Errore(
            traduci("In questa cartella non c'è più un nome libero per il file del "
                    "Bunch: scegline un'altra."));
    co_return std::move(*rif);
}

// The page's view of a Bunch: id, label and a fingerprint derived from the id alone.
json bunchPerPagina(const VoceRegistro& voce) {
    return {{"id", voce.id}, {"etichetta", voce.etichetta}, {"impronta", improntaBunch(voce.id)}};
}

namespace {

// Google's desktop folder, with Drive online at hand: the page goes the Drive way instead.
QCoro::Task<bool> viaDrive(ServiziApplicazione& s, const std::string& percorso, bool file) {
    // Without a Google service there is no Drive way, so callers go on with the disk.
    if (!s.google()) co_return false;
    RiferimentoLuogo rif{"disco", percorso, percorso, {}, {}};
    // A file is probed in the file format; a folder keeps the default.
    if (file) rif.formato = kFormatoInFile;
    co_return co_await s.fabbrica().soloLettura(rif);
}
const json kViaDrive = {{"viaDrive", true}};

// The order matters: the blank-name check comes before any disk work. A folder not handed out
// skips the Drive probe and fails inside nuovoFile with the not-chosen error.
QCoro::Task<json> creaBunch(ServiziApplicazione& s, std::string etichetta, BufferSicuro password,
                            std::string cartella) {
    // The header would call a blank name "Bunch"; the dialog asks for one, and so does this.
    if (rifilaJs(etichetta).empty()) throw Errore(traduci("Manca il nome."));
    if (s.consegnati().consegnato(Scelta::cartella, cartella) &&
        co_await viaDrive(s, cartella, false))
        co_return kViaDrive;
    RiferimentoLuogo rif = co_await nuovoFile(s, std::move(cartella), etichetta);
    std::shared_ptr<Luogo> luogo = s.fabbrica().apri(rif);
    s.gestore().daUtente();
    // The new Bunch's KDF settings come from kdfNuovi.
    const VoceRegistro voce = co_await s.gestore().crea(
        std::move(luogo), std::move(rif), std::move(etichetta), std::move(password), s.kdfNuovi());
    // Marks user activity for the automatic lock once the Bunch exists.
    s.bloccoAutomatico().attivita();
    co_return bunchPerPagina(voce);
}

QCoro::Task<json> aggiungiReplica(ServiziApplicazione& s, std::string percorso) {
    if (!s.consegnati().consegnato(Scelta::file, percorso))
        throw Errore("Questo file non è stato scelto con la finestra di scelta.");
    // With Google available, a Drive desktop file goes the Drive way. Without it, the second probe
    // below refuses it.
    if (co_await viaDrive(s, percorso, true)) co_return kViaDrive;
    RiferimentoLuogo rif{"disco", percorso, percorso, std::string(kFormatoInFile), {}};
    if (co_await s.fabbrica().soloLettura(rif))
        throw Errore(
            traduci("Questo Bunch è nella cartella di Google Drive per il desktop: tovrin "
                    "lo usa solo via Google Drive online, che su questo dispositivo non "
                    "è disponibile."));
    std::shared_ptr<Luogo> luogo = s.fabbrica().apri(rif);
    bool conTestata = false;
    // Any Errore while reading the header is treated like a missing header.
    try {
        conTestata = (co_await Cassaforte::leggiTestata(*luogo)).has_value();
    } catch (const Errore&) {
        // Not a container at all, or one whose header cannot be read.
    }
    if (!conTestata) throw Errore(traduci("Questo file non contiene un Bunch tovrin."));
    // A file another Bunch's record points at (it was replaced since) is not attached twice.
    const std::string idLetto = (co_await Cassaforte::leggiTestata(*luogo))->value("id", "");
    for (const VoceRegistro& voce : s.registro().cassaforti()) {
        // Records of the same Bunch are skipped, so only another Bunch's record claiming this same
        // file blocks it.
        if (voce.id == idLetto) continue;
        for (const CopiaRegistro& c : voce.copie)
            if (c.tipo == rif.tipo && c.rif == rif.rif)
                throw Errore(
                    traduci("Questo file è già una replica di «{0}» su questo dispositivo.",
                            voce.etichetta));
    }
    s.gestore().daUtente();
    const CicloRepliche::Esistente aggiunta =
        co_await s.ciclo().aggiungiEsistente(std::move(luogo), std::move(rif));
    json r = bunchPerPagina(aggiunta.voce);
    // sorella comes from the cycle's answer for this file.
    r["sorella"] = aggiunta.sorella;
    co_return r;
}

QCoro::Task<json> creaSorella(ServiziApplicazione& s, std::string idBunch, std::string cartella) {
    const std::optional<VoceRegistro> voce = s.registro().voce(idBunch);
    if (!voce) throw ErroreCassaforte(traduci("Bunch sconosciuto su questo dispositivo."));
    if (s.consegnati().consegnato(Scelta::cartella, cartella) &&
        co_await viaDrive(s, cartella, false))
        co_return kViaDrive;
    // The new file is named after the Bunch's stored label.
    RiferimentoLuogo rif = co_await nuovoFile(s, std::move(cartella), voce->etichetta);
    // The path is copied now because rif is moved into the cycle below.
    const std::string percorso = rif.rif;
    std::shared_ptr<Luogo> luogo = s.fabbrica().apri(rif);
    s.gestore().daUtente();
    const EsitoAllineamento esito =
        co_await s.ciclo().creaSorella(idBunch, std::move(luogo), std::move(rif));
    co_return json{{"completo", esito.completo}, {"percorso", percorso}};
}

QCoro::Task<json> convertiInFile(ServiziApplicazione& s, std::string idBunch, std::string idCopia,
                                 std::string cartella) {
    const std::optional<VoceRegistro> voce = s.registro().voce(idBunch);
    if (!voce) throw ErroreCassaforte(traduci("Bunch sconosciuto su questo dispositivo."));
    // There is no Drive probe here; nuovoFile still refuses a Drive desktop folder.
    RiferimentoLuogo rif = co_await nuovoFile(s, std::move(cartella), voce->etichetta);
    std::shared_ptr<Luogo> luogo = s.fabbrica().apri(rif);
    s.gestore().daUtente();
    const CicloRepliche::Conversione fatta = co_await s.ciclo().convertiInFile(
        std::move(idBunch), std::move(idCopia), std::move(luogo), std::move(rif));
    // Tells the page whether the old copy was dissociated.
    co_return json{{"dissociata", fatta.dissociata}};
}

// The whole Bunch in one encrypted file, for another device, at the path the save dialog gave.
// The file appears whole or not at all; a replica's own file is never written over.
QCoro::Task<json> fileTrasferimento(ServiziApplicazione& s, std::string idBunch,
                                    std::string percorso) {
    if (!s.consegnati().consegnato(Scelta::salvataggio, percorso))
        throw Errore("Questo file non è stato scelto con la finestra di scelta.");
    if (!s.registro().voce(idBunch))
        throw ErroreCassaforte(traduci("Bunch sconosciuto su questo dispositivo."));
    // If the chosen path cannot be made canonical, copies are compared only by exact string.
    std::error_code ec;
    const auto scelto = std::filesystem::weakly_canonical(percorso, ec);
    for (const VoceRegistro& voce : s.registro().cassaforti()) {
        for (const CopiaRegistro& c : voce.copie) {
            // Only disk and folder copies have paths that can clash with a local file.
            if (c.tipo != "disco" && c.tipo != "cartella") continue;
            std::error_code ec2;
            if (c.rif == percorso ||
                (!ec && std::filesystem::weakly_canonical(c.rif, ec2) == scelto))
                throw Errore(
                    traduci("Questo file è già una replica di «{0}» su questo dispositivo.",
                            voce.etichetta));
        }
    }
    s.gestore().daUtente();
    // The transfer bytes come from the cycle; the file is opened only after they are ready.
    const Byte dati = co_await s.ciclo().fileDiTrasferimento(idBunch);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves no partial file.
    QSaveFile file(QString::fromStdString(percorso));
    // Short-circuits: a failed open, a short write or a failed commit all end in the same error
    // with Qt's reason.
    const bool scritto =
        file.open(QIODevice::WriteOnly) &&
        file.write(reinterpret_cast<const char*>(dati.data()), static_cast<qint64>(dati.size())) ==
            static_cast<qint64>(dati.size()) &&
        file.commit();
    if (!scritto)
        throw Errore(
            traduci("Non riesco a scrivere {0}: {1}", percorso, file.errorString().toStdString()));
    // Size in kilobytes rounded up: 1 byte gives 1, 1024 gives 1, 1025 gives 2.
    co_return json{{"nome", std::filesystem::path(percorso).filename().string()},
                   {"kb", (dati.size() + 1023) / 1024}};
}

}  // namespace

// Each command pairs a name with its typed arguments, a JSON result and a synchronous or coroutine
// handler. The coroutine handlers capture s by reference, so the services must outlive the
// returned commands.
std::vector<Comando> comandiLuoghi(ServiziApplicazione& s) {
    return {
        {"robustezza_password",
         {{"password", T::segreto}},
         TipoRisultato::json,
         GestoreSincrono(
             [](const Argomenti& a) -> Risultato { return robustezza(a.segreto("password")); })},
        {"nome_file_bunch",
         {{"etichetta", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti& a) -> Risultato {
             // Only a suggested name from the label; nothing is written.
             return json(nomeFileDaEtichetta(a.testo("etichetta")));
         })},
        {"crea_bunch",
         {{"etichetta", T::testo}, {"password", T::segreto}, {"cartellaScelta", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             // The JSON is bound to a local before co_return so it converts to Risultato.
             json creato = co_await creaBunch(s, a.testo("etichetta"), a.segreto("password"),
                                              a.testo("cartellaScelta"));
             co_return creato;
         })},
        {"aggiungi_replica",
         {{"fileScelto", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             json aggiunta = co_await aggiungiReplica(s, a.testo("fileScelto"));
             co_return aggiunta;
         })},
        {"converti_in_file",
         {{"id", T::testo}, {"copia", T::testo}, {"cartellaScelta", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             json esito = co_await convertiInFile(s, a.testo("id"), a.testo("copia"),
                                                  a.testo("cartellaScelta"));
             co_return esito;
         })},
        {"file_trasferimento",
         {{"id", T::testo}, {"fileSalvato", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             json scritto = co_await fileTrasferimento(s, a.testo("id"), a.testo("fileSalvato"));
             co_return scritto;
         })},
        {"crea_sorella",
         {{"id", T::testo}, {"cartellaScelta", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             json esito = co_await creaSorella(s, a.testo("id"), a.testo("cartellaScelta"));
             co_return esito;
         })},
    };
}

}  // namespace tovrin
