/*
 * Implements the import, export and deposit commands. A read command, importa_leggi or
 * deposita_leggi, accepts only a file handed out by the host's dialog, reads it on the thread pool
 * and parks the parsed content in one ImportInAttesa shared by every command here. The page gets
 * only counts, and importa_esegui or deposita_esegui then takes that content out exactly once. A
 * lock wipes the parked content, and an import checks that the Bunch open when it runs is the one
 * it was read for. Exports check the Bunch password again and write through a save file only its
 * owner can read.
 */
#include "app/comandi/comandi_importazione.h"

#include <qcoro/qcorofuture.h>

#include <QFile>
#include <QSaveFile>
#include <QtConcurrent>
#include <filesystem>
#include <memory>

#include "app/io/file_bunch.h"
#include "app/io/scrivi_foglio.h"
#include "app/messages/messaggi.h"
#include "core/bunch/cassaforte.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;
using T = TipoArgomento;

// A file read and understood, waiting for the person to confirm its import.
struct ImportInAttesa {
    // Bunch the file was read for: the open one for an import, the named one for a deposit.
    std::string idBunch;
    std::string nome;
    // Empty when nothing is waiting, and both execute commands refuse then.
    std::optional<Lettura> lettura;
    bool deposito = false;  // for a Bunch that need not be open, sealed without its password
};

// Throws when no Bunch is open, so commands that need one fail before touching any file.
Cassaforte& aperta(ServiziApplicazione& s) {
    Cassaforte* c = s.gestore().aperta();
    if (!c) throw ErroreCassaforte(traduci("Nessun Bunch aperto."));
    return *c;
}

std::string nomeFile(const std::string& percorso) {
    return std::filesystem::path(percorso).filename().string();
}

// The pool would wrap a foreign exception and lose its text, and a future copies its value:
// the outcome travels by pointer, with the error as a text.
struct FineLettura {
    std::optional<Lettura> lettura;
    std::optional<std::string> errore;
};

// Reads and understands a picked file on the thread pool.
QCoro::Task<std::optional<Lettura>> leggiScelto(ServiziApplicazione& s, std::string percorso,
                                                BufferSicuro passwordZip) {
    // Only paths the host's file dialog registered may be read; any other path is refused before
    // any I/O.
    if (!s.consegnati().consegnato(Scelta::file, percorso))
        throw Errore("Questo file non è stato scelto con la finestra di scelta.");
    // A shared pointer, so the copied pool lambda reaches the same guarded buffer without
    // duplicating the secret.
    auto password = std::make_shared<BufferSicuro>(std::move(passwordZip));
    QFuture<std::shared_ptr<FineLettura>> futuro = QtConcurrent::run([percorso, password] {
        auto fine = std::make_shared<FineLettura>();
        try {
            QFile file(QString::fromStdString(percorso));
            if (!file.open(QIODevice::ReadOnly)) {
                fine->errore = traduci("Non riesco a leggere {0}: {1}", nomeFile(percorso),
                                       file.errorString().toStdString());
                return fine;
            }
            // Read straight into guarded memory: an export holds every password in clear.
            BufferSicuro dati(static_cast<std::size_t>(file.size()));
            // A short read counts as a failure and is reported with the file's error text.
            if (file.read(reinterpret_cast<char*>(dati.data()), file.size()) != file.size()) {
                fine->errore = traduci("Non riesco a leggere {0}: {1}", nomeFile(percorso),
                                       file.errorString().toStdString());
                return fine;
            }
            const VistaByte byte = dati.vista();
            // An empty ZIP password is passed as no password. The test shows that a ZIP read this
            // way comes back empty, which the commands report as servePassword.
            fine->lettura = leggiFileImport(nomeFile(percorso), byte,
                                            password->empty() ? nullptr : password.get());
        } catch (const Errore& e) {
            // Errore texts are translated here on the pool, and any other exception becomes a
            // generic unreadable-file message, so only text crosses back.
            fine->errore = traduci(e.what());
        } catch (const std::exception&) {
            fine->errore = traduci("Il file non si legge.");
        }
        return fine;
    });
    // Suspends the command until the pool finishes; a reported error is rethrown on this side as
    // Errore.
    const std::shared_ptr<FineLettura> fine = co_await futuro;
    if (fine->errore) throw Errore(*fine->errore);
    co_return std::move(fine->lettura);
}

// What the preview may say: counts, row numbers and field names, never a value.
json riassunto(const std::string& nome, const Lettura& l) {
    const ContiImport conti = contiImport(l);
    json righe = json::array();
    for (const ErroreRiga& e : l.errori) {
        // Only the first ten unreadable row numbers go into righeIllegibili, while illeggibili
        // keeps the full count. Example: 25 bad rows give illeggibili 25 and ten row numbers.
        if (righe.size() == 10) break;
        righe.push_back(e.riga);
    }
    json campi = json::array();
    // Only the names of ignored fields are sent; how often each appeared is dropped.
    for (const auto& [campo, volte] : l.campiIgnorati)
        campi.push_back(campo);
    return {{"nome", nome},
            {"formato", l.formato},
            {"foglio", l.foglio},
            {"login", conti.login},
            {"elementi", conti.elementi},
            {"obsoleti", conti.obsoleti},
            {"righe", l.righe},
            {"riparate", l.riparate},
            {"illeggibili", l.errori.size()},
            {"righeIllegibili", righe},
            {"campiIgnorati", campi},
            {"senzaCodice", l.senzaCodice},
            {"numeri", l.numeri},
            {"senzaEtichetta", l.senzaEtichetta},
            {"errori", [&] {
                 json e = json::array();
                 // Unlike righeIllegibili, this list holds every unreadable row with its
                 // translated reason.
                 for (const ErroreRiga& r : l.errori)
                     e.push_back({{"riga", r.riga}, {"motivo", traduci(r.motivo)}});
                 return e;
             }()}};
}

json esitoPerPagina(const EsitoImportazione& e) {
    json rifiutati = json::array();
    for (const RifiutoVoce& r : e.rifiutati)
        rifiutati.push_back({{"codice", r.codice}, {"motivo", traduci(r.motivo)}});
    json j = {{"nome", e.nome},
              {"da", e.da},
              {"creato", e.creato},
              {"creati", e.creati},
              {"aggiornati", e.aggiornati},
              {"rifiutati", rifiutati}};
    // errore appears only when the import reports one.
    if (e.errore) j["errore"] = traduci(*e.errore);
    return j;
}

// Maps the page's packing name; any other text is an argument error listing the three accepted
// values.
Imballo imballoDa(const std::string& testo) {
    if (testo == "zip") return Imballo::zip;
    if (testo == "gzip") return Imballo::gzip;
    if (testo == "chiaro") return Imballo::chiaro;
    throw ErroreArgomento("imballo: zip, gzip o chiaro");
}

std::string formatoDa(const std::string& testo) {
    // Only json and xml pass, and they are returned unchanged.
    if (testo != "json" && testo != "xml") throw ErroreArgomento("formato: json o xml");
    return testo;
}

void scriviScelto(ServiziApplicazione& s, const std::string& percorso, VistaByte byte) {
    // Writes only to a path the save dialog registered.
    if (!s.consegnati().consegnato(Scelta::salvataggio, percorso))
        throw Errore("Questo file non è stato scelto con la finestra di scelta.");
    QSaveFile file(QString::fromStdString(percorso));
    // Only its owner reads what may hold every password in clear.
    const bool scritto =
        file.open(QIODevice::WriteOnly) &&
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
        file.write(reinterpret_cast<const char*>(byte.data()), static_cast<qint64>(byte.size())) ==
            static_cast<qint64>(byte.size()) &&
        file.commit();
    // errorString is read while the file object still exists, so the message reflects the step
    // that failed.
    if (!scritto)
        throw Errore(
            traduci("Non riesco a scrivere {0}: {1}", percorso, file.errorString().toStdString()));
}

}  // namespace

std::vector<Comando> comandiImportazione(ServiziApplicazione& s) {
    // One pending read shared by all the commands built here; each lambda that captures it keeps
    // it alive.
    auto inAttesa = std::make_shared<ImportInAttesa>();
    // What a file held does not outlive a lock: its values are wiped with the Bunch's keys.
    s.suBlocco([inAttesa] { *inAttesa = {}; });
    return {
        {"importa_leggi",
         {{"fileScelto", T::testo}, {"passwordZip", T::segreto}},
         TipoRisultato::json,
         GestoreAsincrono([&s, inAttesa](Argomenti a) -> QCoro::Task<Risultato> {
             // Taken before reading, so the pending read stays tied to the Bunch open at this
             // moment; it throws if none is open.
             const std::string idBunch = aperta(s).id();
             // Any earlier read is dropped first, so a failing read leaves nothing to execute.
             inAttesa->lettura.reset();
             const std::string percorso = a.testo("fileScelto");
             std::optional<Lettura> l = co_await leggiScelto(s, percorso, a.segreto("passwordZip"));
             // An empty result without an error means the ZIP wants its password, and nothing is
             // parked.
             if (!l) co_return json{{"servePassword", true}, {"nome", nomeFile(percorso)}};
             json r = riassunto(nomeFile(percorso), *l);
             *inAttesa = {idBunch, nomeFile(percorso), std::move(l)};
             co_return r;
         })},
        {"importa_esegui",
         {},
         TipoRisultato::json,
         GestoreAsincrono([&s, inAttesa](Argomenti) -> QCoro::Task<Risultato> {
             // Taken out at once: it is imported once, or dropped.
             ImportInAttesa preso = std::move(*inAttesa);
             *inAttesa = {};
             // Refused when nothing is parked, when the parked read is a deposit, or when another
             // Bunch is open now. The read was already taken out, so a refusal also discards it,
             // as the deposit test shows.
             if (!preso.lettura || preso.deposito || aperta(s).id() != preso.idBunch)
                 throw Errore(traduci("Niente da importare: scegli di nuovo il file."));
             s.gestore().daUtente();
             // The callback reports a step once the logins are saved in the replica in use and
             // before they reach the others.
             const EsitoImportazione esito = co_await s.gestore().importa(
                 std::move(preso.lettura->voci), traduci("importazione: {0}", preso.nome),
                 [&s] { s.passo(traduci("Salvati nella replica in uso; li porto alle altre.")); });
             co_return esitoPerPagina(esito);
         })},
        {"importa_annulla",
         {},
         TipoRisultato::json,
         GestoreSincrono([inAttesa](const Argomenti&) -> Risultato {
             *inAttesa = {};
             // Always succeeds, even with nothing pending.
             return json::object();
         })},
        {"nome_esportazione",
         {{"formato", T::testo}, {"imballo", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([&s](const Argomenti& a) -> Risultato {
             const std::string formato = formatoDa(a.testo("formato"));
             const Imballo imballo = imballoDa(a.testo("imballo"));
             std::string nome =
                 nomeEsportazione(aperta(s).testata().value("etichetta", std::string()),
                                  s.gestore().orario().adessoMs(), formato);
             // A name ending in .json becomes .json.gz for gzip, and for zip .zip replaces the
             // extension. With no dot in the name, rfind gives npos and ".zip" is simply appended.
             if (imballo == Imballo::gzip) nome += ".gz";
             if (imballo == Imballo::zip) nome = nome.substr(0, nome.rfind('.')) + ".zip";
             return json{{"nome", nome}};
         })},
        {"esporta",
         {{"fileSalvato", T::testo},
          {"formato", T::testo},
          {"imballo", T::testo},
          {"password", T::segreto},
          {"passwordZip", T::segreto}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             Cassaforte& c = aperta(s);
             const std::string formato = formatoDa(a.testo("formato"));
             const Imballo imballo = imballoDa(a.testo("imballo"));
             const BufferSicuro passwordZip = a.segreto("passwordZip");
             // Checked before the Bunch password, so a short ZIP password fails without an unlock.
             // The length counts the bytes of the text.
             if (imballo == Imballo::zip && passwordZip.testo().size() < kPasswordZipMinima)
                 throw Errore(traduci("La password dello ZIP deve avere almeno {0} caratteri.",
                                      std::to_string(kPasswordZipMinima)));
             // The Bunch password once more: whoever finds the window open does not walk
             // away with every password in clear. The derived key is wiped at once.
             const std::string idBunch = c.id();
             // A wrong password surfaces as its translated message, such as the test's "Wrong
             // password.", and nothing is written.
             try {
                 static_cast<void>(
                     co_await Cassaforte::sblocca(c.testata(), a.segreto("password")));
             } catch (const ErroreCassaforte& e) {
                 throw ErroreCassaforte(traduci(e.what()));
             }
             // The unlock suspends the command, so the open Bunch is fetched again and must be the
             // same one. A lock or a switch in the meantime ends the export.
             Cassaforte& ancora = aperta(s);
             if (ancora.id() != idBunch) throw ErroreCassaforte(traduci("Nessun Bunch aperto."));
             // Counted on the Bunch as it stands now, before the package is built.
             const std::size_t n = loginDaEsportare(ancora).size();
             const Pacchetto p = esportaBunch(ancora, formato, imballo,
                                              imballo == Imballo::zip ? &passwordZip : nullptr,
                                              s.gestore().orario().adessoMs());
             const std::string percorso = a.testo("fileSalvato");
             // Writing comes last, so any earlier refusal leaves no file.
             scriviScelto(s, percorso, p.byte);
             co_return json{
                 {"login", n}, {"percorso", percorso}, {"protetto", imballo == Imballo::zip}};
         })},
        {"deposita_leggi",
         {{"id", T::testo}, {"fileScelto", T::testo}, {"passwordZip", T::segreto}},
         TipoRisultato::json,
         GestoreAsincrono([&s, inAttesa](Argomenti a) -> QCoro::Task<Risultato> {
             // As in importa_leggi, the previous read is dropped first. The Bunch need only be
             // known to the registry, not open.
             inAttesa->lettura.reset();
             const std::string idBunch = a.testo("id");
             if (!s.registro().voce(idBunch))
                 throw ErroreCassaforte(traduci("Bunch sconosciuto su questo dispositivo."));
             const std::string percorso = a.testo("fileScelto");
             std::optional<Lettura> l = co_await leggiScelto(s, percorso, a.segreto("passwordZip"));
             if (!l) co_return json{{"servePassword", true}, {"nome", nomeFile(percorso)}};
             json r = riassunto(nomeFile(percorso), *l);
             *inAttesa = {idBunch, nomeFile(percorso), std::move(l), true};
             co_return r;
         })},
        {"deposita_esegui",
         {},
         TipoRisultato::json,
         GestoreAsincrono([&s, inAttesa](Argomenti) -> QCoro::Task<Risultato> {
             // Taken out and cleared at once, so one read is deposited at most once.
             ImportInAttesa preso = std::move(*inAttesa);
             *inAttesa = {};
             // A parked import read is refused too; neither a password nor an open Bunch is
             // checked here.
             if (!preso.lettura || !preso.deposito)
                 throw Errore(traduci("Niente da importare: scegli di nuovo il file."));
             // Counted before the entries are moved into the deposit.
             const std::size_t n = preso.lettura->voci.size();
             s.gestore().daUtente();
             const Gestore::Depositato fatto = co_await s.gestore().deposita(
                 preso.idBunch, std::move(preso.lettura->voci),
                 traduci("importazione: {0}", preso.nome), std::nullopt,
                 [&s](const Gestore::Depositato& d) {
                     s.passo(traduci("Deposito scritto in «{0}»; lo porto alle altre repliche.",
                                     d.replica));
                 });
             co_return json{{"nome", fatto.nome}, {"replica", fatto.replica}, {"login", n}};
         })},
        {"depositi_ricevuti",
         {},
         TipoRisultato::json,
         GestoreSincrono([&s](const Argomenti&) -> Risultato {
             json elenco = json::array();
             // Deposits the open Bunch has applied, each in the same shape as an import result.
             for (const EsitoImportazione& e : aperta(s).depositiApplicati())
                 elenco.push_back(esitoPerPagina(e));
             return elenco;
         })},
        {"foglio_importazione",
         {{"fileSalvato", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([&s](const Argomenti& a) -> Risultato {
             const std::string percorso = a.testo("fileSalvato");
             // The sheet is built in the current language and goes through the same save-dialog
             // check and owner-only write as an export.
             scriviScelto(s, percorso, scriviFoglio(linguaAttuale()));
             return json{{"nome", nomeFile(percorso)}};
         })},
    };
}

}  // namespace tovrin
