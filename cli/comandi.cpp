/*
 * Implements the command-line front end. forme() describes the shape of each command: how many
 * positionals it takes, which options carry a value, which may repeat, and which are bare
 * switches. esegui checks the command name, parses the arguments against that shape with
 * leggiRiga, and hands the result to comando, which gives a fresh Sessione to the matching
 * coroutine handler. Handlers open the Bunch through the session, read or change logins via
 * Cassaforte and the session's gestore, and print plain text or JSON. Usage errors end with kUso
 * and a hint to --help; any other exception ends with kRifiutato.
 */
#include "cli/comandi.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "app/messages/messaggi.h"
#include "app/ricerca/confronto.h"
#include "app/ricerca/elementi_in_chiaro.h"
#include "app/ricerca/ricerca.h"
#include "app/tools/controllo_aperto.h"
#include "app/tools/generatore.h"
#include "cli/comandi_browser.h"
#include "cli/comandi_google.h"
#include "cli/comandi_importazione.h"
#include "cli/comandi_recupero.h"
#include "cli/comandi_repliche.h"
#include "cli/comandi_utenti.h"
#include "cli/comando_mappa.h"
#include "cli/elenco_json.h"
#include "cli/password.h"
#include "cli/riga.h"
#include "cli/sessione.h"
#include "cli/testo.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/lettura_json.h"
#include "core/bunch/parallelo_pool.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"
#include "core/crypto/impronte.h"
#include "core/logins/normalizza.h"
#include "core/logins/salvataggio.h"
#include "core/logins/segretezza.h"
#include "core/logins/tempo.h"
#include "core/logins/totp.h"

namespace tovrin::cli {

namespace {

using Json = nlohmann::ordered_json;

// Built once, on first call, by the lambda below and then shared by every caller. In each entry
// the first number is the count of positionals, the Bunch's location first: crea has 1 and reads
// posizionali[0], mostra has 2 and reads the login code at posizionali[1]. The first set lists
// options read with riga.valore, the second repeatable ones read with riga.valori, and the third
// switches read with riga.ha.
const std::map<std::string, Forma>& forme() {
    static const std::map<std::string, Forma> f = [] {
        std::map<std::string, Forma> m;
        m["crea"] = {1, {"--etichetta", "--kdf-ops", "--kdf-mem"}, {}, {}};
        m["elenca"] = {1, {"--cerca"}, {}, {"--json", "--eliminati", "--obsoleti"}};
        m["mostra"] = {2, {}, {}, {"--json", "--rivela"}};
        // --descrizione and --codice start the value options; the attribute options are added by
        // the loop below. --elemento, --segreto and --chiaro may each be given several times.
        Forma aggiungi{
            1, {"--descrizione", "--codice"}, {"--elemento", "--segreto", "--chiaro"}, {}};
        for (const char* a : {"--organizzazione", "--utente", "--entita", "--tipo", "--url-accesso",
                              "--url-documentazione", "--secondo-livello", "--istruzioni",
                              "--parole-chiave", "--note"}) {
            aggiungi.conValore.insert(a);
        }
        m["aggiungi"] = aggiungi;
        m["sostituisci"] = {3, {"--valore", "--valore-file"}, {}, {"--genera"}};
        m["elimina"] = {2, {}, {}, {}};
        m["versioni"] = {2, {}, {}, {"--json"}};
        m["mappa"] = {1, {}, {}, {"--json"}};
        m["totp"] = {2, {}, {}, {}, 1};
        m["controlla"] = {1, {}, {}, {"--json", "--violazioni"}};
        m["richiesta"] = {0, {"--nome", "--kdf-ops", "--kdf-mem"}, {}, {}};
        m["utenti"] = {1,
                       {"--impronta", "--nome", "--etichetta", "--nuova-password-file"},
                       {},
                       {"--json", "--invita", "--amministra"},
                       2};
        m["condividi"] = {2, {}, {"--con"}, {"--privato", "--tutti"}};
        m["esporta"] = {2, {"--formato", "--zip-password-file"}, {}, {"--gzip", "--zip"}};
        m["importa"] = {2, {"--zip-password-file"}, {}, {"--prova", "--json"}};
        m["depositi"] = {1, {}, {}, {"--json"}};
        m["recupero"] = {2, {"--foglio"}, {}, {}};
        m["password"] = {1, {"--nuova-password-file", "--kdf-ops", "--kdf-mem"}, {}, {}};
        // This loop only reaches the entries added so far, so the commands added after it (bunch,
        // replica, genera and the rest) accept none of these shared options.
        for (auto& [nome, forma] : m) {
            forma.conValore.insert("--password-file");
            forma.conValore.insert("--fondatore");
            forma.interruttori.insert("--kdf-alto");
            // A recovery code opens in place of the password; a new Bunch has none yet.
            if (nome != "crea" && nome != "richiesta") forma.conValore.insert("--recupero-file");
        }
        // These need no password: only encrypted blocks travel.
        m["bunch"] = {0, {}, {}, {"--json"}};
        m["replica"] = {3, {}, {}, {}};
        m["sincronizza"] = {0, {}, {}, {"--json"}, 1};
        m["trasferimento"] = {2, {}, {}, {}};
        m["deposita"] = {2, {"--da", "--buca", "--zip-password-file"}, {}, {}};
        m["foglio"] = {1, {}, {}, {}};
        m["browser"] = {1, {"--programma"}, {}, {}};
        m["google"] = {1, {"--account"}, {}, {}, 1};
        m["genera"] = {
            0,
            {"--lunghezza"},
            {},
            {"--senza-maiuscole", "--senza-cifre", "--senza-simboli", "--senza-ambigui"}};
        return m;
    }();
    return f;
}

// Maps the code the user typed to the login's record id. An unknown code becomes the same
// ErroreCassaforte that mostra and sostituisci raise for a missing header or body.
std::string cercaLogin(Cassaforte& c, const std::string& codice) {
    auto rec = c.trovaCodice(codice);
    if (!rec) throw ErroreCassaforte(traduci("Login inesistente."));
    return *rec;
}

// JSON for scripts, indented by two spaces, one document per call.
void stampa(const Json& j) {
    std::cout << j.dump(2) << '\n';
}

// Warnings go to standard error, so standard output keeps only the command's result for a pipe or
// script.
void avvisa(const std::string& testo) {
    std::cerr << senzaControlli(testo) << '\n';
}

// Shared by aggiungi and sostituisci. The second text tells the user how to give the value
// instead.
void avvisaValoreNegliArgomenti(const std::string& etichetta, const std::string& invece) {
    avvisa(
        traduci("Attenzione: il valore segreto di «{0}» è negli argomenti, visibile "
                "nell'elenco dei processi e nella cronologia della shell. {1}",
                etichetta, invece));
}

// Commands.

}  // namespace

// Starts from kKdfPredefinito and overrides only the parts given on the command line. Values above
// the default pass silently. If either part is below it, a warning follows but the values are
// still used. Example: --kdf-mem at half the default mem triggers the warning even though ops
// stays at its default. mem is in bytes, which is why the message divides it by 1024*1024 to show
// MiB.
ParametriKdf kdfDaRiga(const Riga& riga) {
    ParametriKdf kdf = kKdfPredefinito;
    if (const auto ops = riga.valore("--kdf-ops")) kdf.ops = intero(*ops, "--kdf-ops");
    if (const auto mem = riga.valore("--kdf-mem")) kdf.mem = intero(*mem, "--kdf-mem");
    if (kdf.ops < kKdfPredefinito.ops || kdf.mem < kKdfPredefinito.mem) {
        avvisa(
            traduci("Attenzione: derivazione della chiave più leggera del predefinito ({0} "
                    "passaggi, {1} MiB): chi ottiene il file può provare le password molto più "
                    "in fretta. Va bene solo per le prove.",
                    kKdfPredefinito.ops, kKdfPredefinito.mem / (1024 * 1024)));
    }
    return kdf;
}

namespace {

// The location checks come before any prompt, so a wrong target fails without asking for a
// password. The KDF warning can appear before the UTF-8 check on --etichetta fails.
QCoro::Task<int> crea(Sessione& s, const Riga& riga) {
    const std::optional<Sessione::DriveInRiga> drive = Sessione::driveInRiga(riga.posizionali[0]);
    // drive:ACCOUNT names a new file. A form that also carries an ID or link points at an existing
    // one and is refused.
    if (drive && drive->idOLink)
        throw ErroreUso(traduci("Un Bunch nuovo va in un file nuovo: drive:ACCOUNT, senza ID."));
    // The path stays empty for a drive target. Local paths are made absolute before the existence
    // check and the file reference.
    const std::string percorso = drive ? std::string() : assoluto(riga.posizionali[0]);
    // Refusing an existing file means crea never overwrites a Bunch.
    if (!drive && std::filesystem::exists(percorso)) {
        throw Errore(traduci("Il file {0} esiste già: non lo sovrascrivo.", percorso));
    }
    const std::string etichetta = riga.valore("--etichetta").value_or("");
    const ParametriKdf kdf = kdfDaRiga(riga);
    if (!utf8Valido(etichetta)) throw ErroreUso(traduci("--etichetta non è testo UTF-8."));
    BufferSicuro p = password(riga, true);
    RiferimentoLuogo rif;
    if (drive) {
        rif = co_await s.riferimentoDrive(*drive, etichetta);
    } else {
        rif = Sessione::riferimentoFile(percorso);
    }
    // The gestore creates the Bunch at the reference built above and returns its registry entry.
    // The entry's id is also shown as a fingerprint through improntaBunch.
    const VoceRegistro voce =
        co_await s.gestore().crea(s.luogoFile(rif), rif, etichetta, std::move(p), kdf);
    // "id" reads the same in both languages; a script can take the identifier from its line.
    std::cout << "id: " << senzaControlli(voce.id) << '\n'
              << traduci("impronta: {0}", improntaBunch(voce.id)) << '\n';
    co_return kFatto;
}

// The rows of every login, deleted ones included, that pass the search, in the listing's order;
// where only an item's value or note matched, the places in trovatoIn. The search's warnings
// (an expression that does not compile or was stopped) go to standard error.
std::vector<VoceElenco> righeCercate(Sessione& s, Cassaforte& c, const std::string& testo,
                                     bool ancheObsoleti, std::vector<std::string>& trovatoIn) {
    // Deleted logins are included so the query itself can select them; Trovato::indice values
    // index into this vector.
    const std::vector<VoceElenco>& tutte = c.elenco(true);
    const Ricerca ricerca{analizzaRicerca(testo), ancheObsoleti, std::nullopt};
    Ricercatore ricercatore;
    // Gone, values wiped, before the command ends.
    ElementiInChiaro elementi(s.gestore());
    const EsitoRicerca esito = ricercatore.cerca(
        tutte, ricerca, Ricercatore::servonoElementi(ricerca) ? &elementi : nullptr);
    for (const auto& avviso : esito.avvisi)
        avvisa(avviso);
    std::vector<VoceElenco> righe;
    righe.reserve(esito.righe.size());
    // righe and trovatoIn grow together, so position i in one matches position i in the other.
    for (const Trovato& t : esito.righe) {
        righe.push_back(tutte[t.indice]);
        trovatoIn.push_back(t.trovatoIn);
    }
    return righe;
}

// Option conflicts are checked before the Bunch is opened, so a bad combination fails without
// asking for a password.
QCoro::Task<int> elenca(Sessione& s, const Riga& riga) {
    const std::optional<std::string> cerca = riga.valore("--cerca");
    if (cerca) {
        if (!utf8Valido(*cerca)) throw ErroreUso(traduci("--cerca non è testo UTF-8."));
        // The search alone decides about deleted logins.
        if (riga.ha("--eliminati")) {
            throw ErroreUso(traduci(
                "Con --cerca i login eliminati si chiedono nella ricerca: stato:eliminato."));
        }
    } else if (riga.ha("--obsoleti")) {
        throw ErroreUso(traduci("--obsoleti vale solo con --cerca."));
    }
    Cassaforte* c = co_await s.apri(riga);
    std::vector<VoceElenco> cercate;
    std::vector<std::string> trovatoIn;
    if (cerca) cercate = righeCercate(s, *c, *cerca, riga.ha("--obsoleti"), trovatoIn);
    // With --cerca the rows come from the search and include deleted logins only if the query asks
    // for them. Without it, --eliminati decides.
    const std::vector<VoceElenco>& righe = cerca ? cercate : c->elenco(riga.ha("--eliminati"));
    if (riga.ha("--json")) {
        // The JSON is written piece by piece as scriviElencoJson produces it, using the pool for
        // parallel work, rather than built whole in memory.
        scriviElencoJson(righe, inParalleloSulPool, [](std::string_view pezzo) {
            std::cout.write(pezzo.data(), static_cast<std::streamsize>(pezzo.size()));
        });
        std::cout << '\n';
    } else {
        for (std::size_t i = 0; i < righe.size(); ++i) {
            const VoceElenco& r = righe[i];
            std::cout << senzaControlli(r.testata->codice) << '\t'
                      << senzaControlli(r.testata->attributo("descrizione").v);
            if (r.eliminato) std::cout << '\t' << traduci("(eliminato)");
            if (r.conflitti > 0) {
                std::cout << '\t'
                          << plurale(static_cast<std::int64_t>(r.conflitti),
                                     "({0} versione in conflitto)", "({0} versioni in conflitto)");
            }
            // Labels only, never a value.
            if (i < trovatoIn.size() && !trovatoIn[i].empty())
                std::cout << '\t' << senzaControlli(trovatoIn[i]);
            std::cout << '\n';
        }
    }
    co_return kFatto;
}

// Both the header and the body must exist. A code that resolves to a record without them is
// reported as a missing login.
QCoro::Task<int> mostra(Sessione& s, const Riga& riga) {
    Cassaforte* c = co_await s.apri(riga);
    const std::string rec = cercaLogin(*c, riga.posizionali[1]);
    const auto testata = c->testataLogin(rec);
    const auto corpo = c->corpo(rec);
    if (!testata || !corpo) throw ErroreCassaforte(traduci("Login inesistente."));
    const bool rivela = riga.ha("--rivela");
    const BufferSicuro testo = testoCorpo(*corpo);
    Json elementi = leggiJson(testo.testo());
    // Unless --rivela is given, each value marked secret is wiped and set to null. The plain-text
    // branch then prints bullets for it, and JSON shows null.
    for (auto& e : elementi["elementi"]) {
        if (!rivela && e.value("segreto", false)) {
            azzeraJson(e["valore"]);
            e["valore"] = nullptr;
        }
    }
    // Values may be secrets: the text is made in guarded memory and wiped once written.
    UscitaSicura uscita;
    if (riga.ha("--json")) {
        Json o = Json::object();
        o["rec"] = rec;
        o["testata"] = testataInJson(*testata);
        o["corpo"] = elementi;
        o["chiLoVede"] = chiLoVedeInJson(c->chiLoVede(rec));
        uscita.json(o) << "\n";
        // o holds a copy of the items, values included, so it is wiped as well as elementi.
        azzeraJson(o);
    } else {
        uscita.daFile(testata->attributo("descrizione").v) << " (";
        uscita.daFile(testata->codice) << ")\n";
        // Attribute index 0 is skipped, and attributes with an empty value are left out.
        for (std::size_t i = 1; i < nomiAttributi.size(); ++i) {
            const auto& v = testata->attr[i].v;
            if (v.empty()) continue;
            uscita.daFile(nomiAttributi[i]) << ": ";
            uscita.daFile(v) << "\n";
        }
        for (const auto& e : elementi["elementi"]) {
            uscita.daFile(e.value("etichetta", ""));
            if (e.contains("obsoletoDal")) uscita << " " << traduci("(obsoleto)");
            uscita << ": ";
            if (e["valore"].is_string()) {
                uscita.daFile(e["valore"].get_ref<const std::string&>());
            } else {
                uscita << "••••••";
            }
            uscita << "\n";
        }
    }
    // Both JSON copies are wiped before emetti writes the guarded text to the output.
    azzeraJson(elementi);
    uscita.emetti();
    co_return kFatto;
}

// One --elemento: its label as typed and its value, when the command line gave it.
struct ElementoRiga {
    std::string etichetta;
    std::optional<std::string> valore;
};

// The item's value when the command line did not hold it: at a terminal asked without echo,
// otherwise the next line of standard input.
BufferSicuro valoreChiesto(const std::string& etichetta) {
    if (alTerminale()) {
        return segretoDalTerminale(senzaControlli(traduci("Valore di «{0}»:", etichetta) + " "));
    }
    return rigaDaStandardInput(etichetta);
}

// All argument checks run before the Bunch is opened. Values still missing are asked only after it
// is open, one per --elemento, in the order given.
QCoro::Task<int> aggiungi(Sessione& s, const Riga& riga) {
    if (!riga.ha("--descrizione")) throw ErroreUso(traduci("Manca --descrizione."));
    std::vector<ElementoRiga> richiesti;
    std::set<std::string> etichette;
    for (const auto& e : riga.valori("--elemento")) {
        const auto uguale = e.find('=');
        ElementoRiga el{e.substr(0, uguale), std::nullopt};
        if (uguale != std::string::npos) el.valore = e.substr(uguale + 1);
        // A label that normalizes to empty is rejected. This also rejects "=value", because the
        // part before the first '=' is empty.
        if (normalizzaEtichetta(el.etichetta).empty()) {
            throw ErroreUso(traduci("--elemento vuole ETICHETTA oppure ETICHETTA=VALORE."));
        }
        // Normalized labels, so --segreto and --chiaro match whatever spelling normalizeEtichetta
        // folds together. Duplicate labels keep separate entries in richiesti.
        etichette.insert(normalizzaEtichetta(el.etichetta));
        richiesti.push_back(std::move(el));
    }
    // Whether each item is secret, once and for good: by its label as an import decides,
    // unless --segreto or --chiaro name it.
    std::map<std::string, bool> scelti;
    for (const auto& [opzione, segreto] : {std::pair{"--segreto", true}, {"--chiaro", false}}) {
        for (const auto& nominata : riga.valori(opzione)) {
            // A mistyped label would leave the value it meant to hide saved in the clear.
            const std::string etichetta = normalizzaEtichetta(nominata);
            if (!etichette.contains(etichetta)) {
                throw ErroreUso(
                    traduci("{0} {1}: nessun --elemento con questa etichetta.", opzione, nominata));
            }
            // Naming a label twice with the same choice is accepted; naming it once under
            // --segreto and once under --chiaro is a usage error.
            if (const auto gia = scelti.find(etichetta);
                gia != scelti.end() && gia->second != segreto) {
                throw ErroreUso(
                    traduci("«{0}» non può essere sia segreto sia in chiaro.", nominata));
            }
            scelti[etichetta] = segreto;
        }
    }
    // An explicit --segreto or --chiaro wins. Otherwise segretoSenzaIndicazione decides from the
    // normalized label.
    const auto segreto = [&](const std::string& etichetta) {
        const std::string n = normalizzaEtichetta(etichetta);
        const auto scelto = scelti.find(n);
        return scelto != scelti.end() ? scelto->second : segretoSenzaIndicazione(n);
    };
    for (const auto& el : richiesti) {
        // The warning fires only for a secret item whose value is non-empty and typed inline.
        // "pin=" gives no warning.
        if (el.valore && !el.valore->empty() && segreto(el.etichetta)) {
            avvisaValoreNegliArgomenti(
                el.etichetta,
                traduci("Usa --elemento {0} senza valore: lo chiedo io.", el.etichetta));
        }
    }
    Cassaforte* c = co_await s.apri(riga, true);
    // One timestamp serves both the new header and every item, so they share the same creation
    // time.
    const std::string ora = adessoIso();
    Testata t = nuovaTestata(ora);
    const std::map<std::string, std::string> attributi = {
        {"--descrizione", "descrizione"},
        {"--organizzazione", "organizzazione"},
        {"--utente", "utente"},
        {"--entita", "entita"},
        {"--tipo", "tipo"},
        {"--url-accesso", "urlAccesso"},
        {"--url-documentazione", "urlDocumentazione"},
        {"--secondo-livello", "secondoLivello"},
        {"--istruzioni", "istruzioni"},
        {"--parole-chiave", "paroleChiave"},
        {"--note", "note"}};
    for (const auto& [opzione, attributo] : attributi) {
        if (const auto v = riga.valore(opzione)) t.attributo(attributo).v = *v;
    }
    // --codice is taken as given. Otherwise prossimoCodice picks the next code from all the codes
    // already in the Bunch.
    if (const auto codice = riga.valore("--codice")) {
        t.codice = *codice;
    } else {
        const auto codici = c->codici();
        t.codice = prossimoCodice({codici.begin(), codici.end()});
    }
    Corpo corpo;
    for (const auto& richiesto : richiesti) {
        BufferSicuro valore = richiesto.valore ? BufferSicuro::daTesto(*richiesto.valore)
                                               : valoreChiesto(richiesto.etichetta);
        Elemento el = nuovoElemento(richiesto.etichetta, std::move(valore), ora);
        el.segreto = segreto(richiesto.etichetta);
        corpo.elementi.push_back(std::move(el));
    }
    // No record id means a new login. The printed code is read back from the saved record.
    const std::string rec =
        co_await s.gestore().salva(std::nullopt, std::move(t), std::move(corpo));
    std::cout << senzaControlli(c->testataLogin(rec)->codice) << '\n';
    s.avvisaMancate();
    co_return kFatto;
}

QCoro::Task<int> sostituisci(Sessione& s, const Riga& riga) {
    // At most one source for the new value. With none, the value is asked at a terminal, and that
    // is refused when there is no terminal.
    const int opzioni = (riga.ha("--valore") ? 1 : 0) + (riga.ha("--valore-file") ? 1 : 0) +
                        (riga.ha("--genera") ? 1 : 0);
    if (opzioni > 1) {
        throw ErroreUso(traduci("Serve uno solo fra --valore-file, --genera e --valore."));
    }
    if (opzioni == 0 && !alTerminale()) {
        throw ErroreUso(
            traduci("Serve il nuovo valore: --valore-file FILE (- per lo standard input), "
                    "--genera, oppure un terminale dove chiederlo."));
    }
    // Read before the Bunch is opened: the same standard input may hold the password file.
    std::optional<BufferSicuro> dalFile;
    if (const auto file = riga.valore("--valore-file")) {
        dalFile = segretoDaFile(*file, FileSegreto::valore);
    }
    Cassaforte* c = co_await s.apri(riga, true);
    const std::string rec = cercaLogin(*c, riga.posizionali[1]);
    // The first version listed is passed to salva as OpzioniSalva.base together with the rewritten
    // body.
    const std::string base = c->versioni(rec).front().op;
    const auto testata = c->testataLogin(rec);
    auto corpo = c->corpo(rec);
    if (!testata || !corpo) throw ErroreCassaforte(traduci("Login inesistente."));
    const std::string etichetta = normalizzaEtichetta(riga.posizionali[2]);
    std::string id;
    bool segreto = false;
    // The last in-use item whose label matches wins. When none matches, id stays empty and segreto
    // false, so no warning fires and no prompt is shown.
    for (const auto& e : corpo->elementi) {
        if (e.inUso() && e.etichetta == etichetta) {
            id = e.id;
            segreto = e.segreto;
        }
    }
    if (riga.ha("--valore") && segreto) {
        avvisaValoreNegliArgomenti(
            riga.posizionali[2],
            traduci("Usa --valore-file, oppure nessuna opzione: lo chiedo io."));
    }
    const std::string ora = adessoIso();
    BufferSicuro valore;
    if (riga.ha("--genera")) {
        valore = generaPassword({});
    } else if (dalFile) {
        valore = std::move(*dalFile);
    } else if (const auto scritto = riga.valore("--valore")) {
        valore = BufferSicuro::daTesto(*scritto);
    } else if (!id.empty()) {
        valore = valoreChiesto(riga.posizionali[2]);
    }
    try {
        // The timestamp goes in twice, as the two time arguments tovrin::sostituisci takes. An
        // ErroreLogin from it is rethrown as ErroreCassaforte with the same message.
        tovrin::sostituisci(*corpo, id, ora, std::move(valore), ora);
    } catch (const ErroreLogin& e) {
        throw ErroreCassaforte(e.what());
    }
    OpzioniSalva opzioniSalva;
    opzioniSalva.base = base;
    const std::string salvato =
        co_await s.gestore().salva(rec, *testata, std::move(*corpo), std::move(opzioniSalva));
    std::cout << senzaControlli(c->testataLogin(salvato)->codice) << '\n';
    s.avvisaMancate();
    co_return kFatto;
}

// The Bunch is opened the same way as for aggiungi and sostituisci, and the login is found by its
// code before the gestore deletes it.
QCoro::Task<int> elimina(Sessione& s, const Riga& riga) {
    Cassaforte* c = co_await s.apri(riga, true);
    const std::string rec = cercaLogin(*c, riga.posizionali[1]);
    co_await s.gestore().elimina(rec);
    s.avvisaMancate();
    co_return kFatto;
}

QCoro::Task<int> versioni(Sessione& s, const Riga& riga) {
    Cassaforte* c = co_await s.apri(riga);
    const std::string rec = cercaLogin(*c, riga.posizionali[1]);
    const auto elenco = c->versioni(rec);
    // JSON gives one object per version with the same five facts as the text lines. The text form
    // marks the current version and the ones in conflict.
    if (riga.ha("--json")) {
        Json lista = Json::array();
        for (const auto& v : elenco) {
            lista.push_back({{"op", v.op},
                             {"hlc", v.hlc},
                             {"tipo", v.tipo},
                             {"corrente", v.corrente},
                             {"inConflitto", v.inConflitto}});
        }
        stampa(lista);
    } else {
        for (const auto& v : elenco) {
            std::cout << senzaControlli(v.op) << '\t' << senzaControlli(v.hlc) << '\t'
                      << senzaControlli(v.tipo);
            if (v.corrente) std::cout << '\t' << traduci("(corrente)");
            if (v.inConflitto) std::cout << '\t' << traduci("(in conflitto)");
            std::cout << '\n';
        }
    }
    co_return kFatto;
}

// The code of the login's 2FA seed: the item named, or its only item in use holding one.
QCoro::Task<int> totp(Sessione& s, const Riga& riga) {
    Cassaforte* c = co_await s.apri(riga);
    const std::string rec = cercaLogin(*c, riga.posizionali[1]);
    const auto corpo = c->corpo(rec);
    if (!corpo) throw ErroreCassaforte(traduci("Login inesistente."));
    std::optional<std::string> chiesta;
    // The label is normalized so it compares with the stored labels the same way aggiungi stored
    // them.
    if (riga.posizionali.size() > 2) chiesta = normalizzaEtichetta(riga.posizionali[2]);
    std::optional<ParametriTotp> trovato;
    std::vector<std::string> conSeme;
    // Tells "no item with this label" apart from "item present but without a seed".
    bool etichettaTrovata = false;
    for (const Elemento& e : corpo->elementi) {
        // Items not in use never count. With a label, only items carrying that label are looked
        // at.
        if (!e.inUso() || (chiesta && e.etichetta != *chiesta)) continue;
        etichettaTrovata = true;
        if (auto p = totpDiElemento(e)) {
            conSeme.push_back(e.etichetta);
            trovato = std::move(p);
        }
    }
    if (chiesta && !etichettaTrovata) throw ErroreCassaforte(traduci("Elemento inesistente."));
    if (conSeme.empty()) {
        throw ErroreCassaforte(chiesta ? traduci("«{0}» non contiene un seme 2FA.", *chiesta)
                                       : traduci("Questo login non ha un seme 2FA."));
    }
    // Example: items "a" and "b" both hold a seed and no label is given, so the command fails with
    // "a, b" and the user must name one.
    if (conSeme.size() > 1) {
        std::string etichette;
        for (const auto& e : conSeme)
            etichette += (etichette.empty() ? "" : ", ") + e;
        throw ErroreUso(
            traduci("Questo login ha più semi 2FA: scegli l'etichetta fra {0}.", etichette));
    }
    // Current time in milliseconds since the epoch, the unit codiceAttuale is given. The output
    // line also shows the seconds left for the code.
    const auto adesso = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const CodiceTotp codice = codiceAttuale(*trovato, adesso);
    std::cout << codice.codice << '\t' << traduci("ancora {0} s", codice.secondiRimasti) << '\n';
    co_return kFatto;
}

// An entry of the check as a script reads it: the login's code beside its record.
Json voceControllo(Cassaforte& c, const std::string& rec, const std::string& nome) {
    const auto testata = c.testataLogin(rec);
    return {{"rec", rec}, {"codice", testata ? testata->codice : ""}, {"nome", nome}};
}

template <typename T>
Json voceControllo(Cassaforte& c, const VocePassword& v, const char* campo, const T& valore) {
    Json j = voceControllo(c, v.rec, v.nome);
    j["etichetta"] = v.etichetta;
    j["idElemento"] = v.idElemento;
    j["inserito"] = v.inserito;
    if (campo) j[campo] = valore;
    return j;
}

// "password" is the count of passwords examined, not their values. Each list holds entries built
// by voceControllo, and the breach status is spelled out as text.
Json controlloInJson(Cassaforte& c, const Rapporto& r) {
    Json j = Json::object();
    j["esaminati"] = r.esaminati;
    j["password"] = r.password.size();
    Json ripetute = Json::array();
    for (const auto& gruppo : r.ripetute) {
        Json g = Json::array();
        for (const auto& v : gruppo)
            g.push_back(voceControllo(c, v, nullptr, 0));
        ripetute.push_back(std::move(g));
    }
    j["ripetute"] = std::move(ripetute);
    j["deboli"] = Json::array();
    for (const auto& v : r.deboli)
        j["deboli"].push_back(voceControllo(c, v, "livello", v.livello));
    j["vecchie"] = Json::array();
    for (const auto& v : r.vecchie)
        j["vecchie"].push_back(voceControllo(c, v, "giorni", v.giorni));
    j["senza2fa"] = Json::array();
    for (const auto& l : r.senza2fa)
        j["senza2fa"].push_back(voceControllo(c, l.rec, l.nome));
    j["violate"] = Json::array();
    for (const auto& v : r.violate)
        j["violate"].push_back(voceControllo(c, v, "volte", v.volte));
    switch (r.violazioni) {
        case Rapporto::Violazioni::spento:
            j["violazioni"] = "spento";
            break;
        case Rapporto::Violazioni::fatto:
            j["violazioni"] = "fatto";
            break;
        // Only a failed breach check carries its error text.
        case Rapporto::Violazioni::nonRiuscito:
            j["violazioni"] = "non riuscito";
            j["erroreViolazioni"] = r.erroreViolazioni;
            break;
    }
    return j;
}

// The login check. The breach service is asked only with --violazioni: nothing leaves the
// device otherwise. Its failure leaves the rest of the report standing, with status 1.
QCoro::Task<int> controlla(Sessione& s, const Riga& riga) {
    Cassaforte* c = co_await s.apri(riga);
    OpzioniControllo opzioni;
    if (riga.ha("--violazioni")) opzioni.violazioni = PermessoViolazioni::chiestoDallUtente();
    const Rapporto r = co_await controllaBunchAperto(s.gestore(), std::move(opzioni));
    // A failed breach check returns kRifiutato even though the report is printed, in both JSON and
    // text form.
    const int stato = r.violazioni == Rapporto::Violazioni::nonRiuscito ? kRifiutato : kFatto;
    if (riga.ha("--json")) {
        stampa(controlloInJson(*c, r));
        co_return stato;
    }
    // The window's texts, sections and details; each entry starts with its code, for mostra.
    const nlohmann::json testi = rapportoInJson(r);
    std::cout << senzaControlli(testi["titolo"].get<std::string>()) << '\n'
              << senzaControlli(testi["esaminati"].get<std::string>()) << '\n';
    if (r.violazioni == Rapporto::Violazioni::spento) {
        std::cout << traduci(
                         "Controllo delle violazioni note spento: con --violazioni chiede a "
                         "Have I Been Pwned (esce solo l'inizio delle impronte).")
                  << '\n';
    } else if (r.violazioni == Rapporto::Violazioni::nonRiuscito) {
        std::cout << senzaControlli(testi["violazioni"].get<std::string>()) << '\n';
    }
    // The login's code is looked up again from rec, so each line can be passed to mostra.
    const auto scriviVoce = [&](const nlohmann::json& voce, std::string_view rientro) {
        const auto testata = c->testataLogin(voce["rec"].get<std::string>());
        std::cout << rientro << senzaControlli(testata ? testata->codice : "") << '\t'
                  << senzaControlli(voce["testo"].get<std::string>()) << '\n';
    };
    for (const auto& sezione : testi["sezioni"]) {
        std::cout << '\n'
                  << senzaControlli(sezione["titolo"].get<std::string>()) << " ("
                  << sezione["conteggio"].get<std::size_t>() << ")\n";
        if (sezione.contains("gruppi")) {
            std::size_t n = 0;
            for (const auto& gruppo : sezione["gruppi"]) {
                // Groups are numbered from 1 within their section.
                std::cout << "  " << ++n << ".\n";
                for (const auto& voce : gruppo)
                    scriviVoce(voce, "    ");
            }
        } else {
            for (const auto& voce : sezione["voci"])
                scriviVoce(voce, "  ");
        }
    }
    co_return stato;
}

// A password from the generator, on a line of its own. Every option takes something away;
// ambiguous characters stay unless --senza-ambigui.
QCoro::Task<int> genera(Sessione&, const Riga& riga) {
    OpzioniGeneratore o;
    if (const auto lunghezza = riga.valore("--lunghezza")) {
        const std::int64_t n = intero(*lunghezza, "--lunghezza");
        if (n < kLunghezzaMinima || n > kLunghezzaMassima) {
            throw ErroreUso(traduci("--lunghezza vuole un numero da {0} a {1}.", kLunghezzaMinima,
                                    kLunghezzaMassima));
        }
        o.lunghezza = static_cast<int>(n);
    }
    o.maiuscole = !riga.ha("--senza-maiuscole");
    o.cifre = !riga.ha("--senza-cifre");
    o.simboli = !riga.ha("--senza-simboli");
    o.senzaAmbigui = riga.ha("--senza-ambigui");
    const BufferSicuro password = generaPassword(o);
    UscitaSicura uscita;
    // The password goes through UscitaSicura, like the secrets mostra prints.
    uscita << password.testo() << "\n";
    uscita.emetti();
    co_return kFatto;
}

QCoro::Task<int> comando(const std::string& nome, const Riga& riga,
                         std::unique_ptr<ArchivioRegistro> archivio) {
    using Comando = QCoro::Task<int> (*)(Sessione&, const Riga&);
    // Every name in forme() has an entry here, "password" pointing to cambiaPassword. The two maps
    // must stay in step: a name missing here makes at() throw std::out_of_range, which esegui
    // reports as a plain error with kRifiutato.
    static const std::map<std::string, Comando> comandi = {{"crea", crea},
                                                           {"elenca", elenca},
                                                           {"mostra", mostra},
                                                           {"aggiungi", aggiungi},
                                                           {"sostituisci", sostituisci},
                                                           {"elimina", elimina},
                                                           {"versioni", versioni},
                                                           {"mappa", mappa},
                                                           {"totp", totp},
                                                           {"controlla", controlla},
                                                           {"genera", genera},
                                                           {"richiesta", richiesta},
                                                           {"utenti", utenti},
                                                           {"condividi", condividi},
                                                           {"bunch", bunch},
                                                           {"replica", replica},
                                                           {"sincronizza", sincronizza},
                                                           {"trasferimento", trasferimento},
                                                           {"esporta", esporta},
                                                           {"importa", importa},
                                                           {"deposita", deposita},
                                                           {"depositi", depositi},
                                                           {"foglio", foglio},
                                                           {"recupero", recupero},
                                                           {"password", cambiaPassword},
                                                           {"browser", browser},
                                                           {"google", google}};
    // Each command runs in a session of its own, built from the registry archive that esegui
    // passes in.
    Sessione sessione(std::move(archivio));
    const int stato = co_await comandi.at(nome)(sessione, riga);
    sessione.esci(stato);
}

// A wrong command line: what is wrong, and where to look.
void uso(const std::string& errore) {
    // The second argument of senzaControlli is the same one esegui uses for engine errors.
    std::cerr << senzaControlli(errore, true) << '\n' << traduci("Usa tovrin-cli --help.") << '\n';
}

}  // namespace

// Exit codes: kUso for an unknown command, a parse failure or an ErroreUso raised while running;
// kRifiutato for any other exception; otherwise whatever the handler returned.
QCoro::Task<int> esegui(std::vector<std::string> argomenti,
                        std::unique_ptr<ArchivioRegistro> archivio) {
    const auto& tutte = forme();
    // An empty argument list is reported as an unknown command with an empty name.
    if (argomenti.empty() || !tutte.contains(argomenti[0])) {
        uso(traduci("Comando sconosciuto: {0}", argomenti.empty() ? "" : argomenti[0]));
        co_return kUso;
    }
    Riga riga;
    try {
        riga = leggiRiga(tutte.at(argomenti[0]), argomenti);
    } catch (const ErroreUso& e) {
        uso(e.what());
        co_return kUso;
    }
    // The initial kRifiutato matters only if the command ends without setting a status; both
    // catches set their own.
    int stato = kRifiutato;
    try {
        stato = co_await comando(argomenti[0], riga, std::move(archivio));
    } catch (const ErroreUso& e) {
        uso(e.what());
        stato = kUso;
    } catch (const std::exception& e) {
        // The engine's texts are Italian and stay so; the frame around them is in the user's
        // language. They quote what they found in files (a label, a format).
        std::cerr << senzaControlli(traduci("Errore: {0}", e.what()), true) << '\n';
        stato = kRifiutato;
    }
    // Standard output is flushed before the status goes back, so everything printed is out before
    // the caller acts on the exit code.
    std::cout.flush();
    co_return stato;
}

}  // namespace tovrin::cli
