#include "cli/comandi_importazione.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/io/decomprimi.h"
#include "app/io/file_bunch.h"
#include "app/io/impacchetta.h"
#include "app/io/scrivi_esportazione.h"
#include "app/io/scrivi_foglio.h"
#include "app/messages/messaggi.h"
#include "cli/comandi.h"
#include "cli/password.h"
#include "cli/testo.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/importazione.h"
#include "core/bunch/orario.h"
#include "core/crypto/codifiche.h"
#include "host/disco/blocco.h"
#include "host/disco/percorsi.h"
#include "host/disco/piattaforma.h"
#include "host/disco/scrittura.h"

namespace tovrin::cli {

namespace {

using Json = nlohmann::ordered_json;

std::optional<BufferSicuro>& passwordZipDallAmbiente() {
    static std::optional<BufferSicuro> p;
    return p;
}

// The ZIP password: TOVRIN_ZIP_PASSWORD, else the first line of --zip-password-file, else
// typed at the terminal (twice for a new archive).
BufferSicuro passwordZip(const Riga& riga, bool nuova) {
    if (const auto& ambiente = passwordZipDallAmbiente()) return ambiente->copia();
    if (const auto file = riga.valore("--zip-password-file")) {
        BufferSicuro letto = segretoDaFile(*file, FileSegreto::password);
        const std::size_t fine = letto.testo().find_first_of("\r\n");
        if (fine == std::string_view::npos) return letto;
        return BufferSicuro::da(VistaByte(letto.data(), fine));
    }
    if (!alTerminale()) {
        throw ErroreUso(
            traduci("Manca la password dello ZIP: imposta TOVRIN_ZIP_PASSWORD o usa "
                    "--zip-password-file."));
    }
    BufferSicuro p = segretoDalTerminale(traduci("Password dello ZIP") + ": ");
    if (nuova) {
        const BufferSicuro ripetuta =
            segretoDalTerminale(traduci("Ripeti la password dello ZIP") + ": ");
        if (p.testo() != ripetuta.testo()) throw Errore(traduci("Le due password non coincidono."));
    }
    return p;
}

// Checked before the Bunch password is asked and the key derived, not after.
void controllaPasswordZip(const BufferSicuro& p) {
    std::size_t caratteri = 0;
    for (const char c : p.testo())
        caratteri += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (caratteri < kPasswordZipMinima) {
        throw Errore(
            traduci("La password dello ZIP deve avere almeno {0} caratteri.", kPasswordZipMinima));
    }
}

// A dangling link counts as taken: following it would create a file of someone else's choosing.
void rifiutaSeEsiste(const std::string& percorso) {
    struct stat st {};
    if (::lstat(percorso.c_str(), &st) == 0) {
        throw Errore(traduci("Il file {0} esiste già: non lo sovrascrivo.", percorso));
    }
}

// Whole or not at all, never over another file, readable by its owner alone: a new file in
// the same folder, synced, then given the name only while the name is free.
void scriviNuovo(const std::string& percorso, VistaByte dati) {
    rifiutaSeEsiste(percorso);
    const std::filesystem::path p(percorso);
    const std::string cartella = p.parent_path().string();
    Temporaneo nuovo(cartella, p.filename().string(), kModoFile);
    nuovo.scrivi(dati);
    nuovo.chiudi();
    int e = rinominaSeLibero(nuovo.percorso(), percorso);
    if (e == 0) {
        nuovo.consegnato();
    } else if (nonSupportato(e)) {
        // FAT and the like: a hard link also takes only a free name; the temporary one goes
        // with the Temporaneo.
        e = collega(nuovo.percorso(), percorso);
        if (nonSupportato(e)) {
            // Neither: an empty file made exclusively holds the name, the rename fills it whole.
            const int riserva = ::open(
                percorso.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kModoFile);
            e = riserva < 0 ? errno : 0;
            if (riserva >= 0) {
                ::close(riserva);
                e = rinomina(nuovo.percorso(), percorso);
                if (e == 0) {
                    nuovo.consegnato();
                } else {
                    ::unlink(percorso.c_str());
                }
            }
        }
    }
    if (e == EEXIST) throw Errore(traduci("Il file {0} esiste già: non lo sovrascrivo.", percorso));
    if (e != 0) throw erroreIo("Scrittura", percorso, e);
    if (const int s = sincronizzaCartella(cartella))
        throw erroreIo("Scrittura su disco", cartella, s);
}

// The file as it is, into guarded memory: an export holds every password in clear.
BufferSicuro leggiTutto(const std::string& percorso) {
    // O_NONBLOCK: a pipe under that name must not hang the open; it is refused below.
    const Descrittore fd(::open(percorso.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) throw Errore(traduci("File non trovato: {0}.", percorso));
        throw Errore(traduci("File non leggibile: {0}.", percorso));
    }
    struct stat st {};
    if (::fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw Errore(traduci("File non leggibile: {0}.", percorso));
    }
    const auto dimensione = static_cast<std::size_t>(st.st_size);
    // What inflates from an archive is held to the same bound.
    if (dimensione > LimiteEspansione::kTotale) {
        throw Errore(traduci("Il file {0} è troppo grande per importarlo.", percorso));
    }
    BufferSicuro letto(dimensione);
    std::size_t n = 0;
    while (n < dimensione) {
        const ssize_t r = ::read(fd.fd(), letto.data() + n, dimensione - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw Errore(traduci("File non leggibile: {0}.", percorso));
        if (r == 0) break;
        n += static_cast<std::size_t>(r);
    }
    if (n == dimensione) return letto;
    return BufferSicuro::da(VistaByte(letto.data(), n));
}

struct Letto {
    std::string nome;  // the file's name, as the texts give it
    bool foglio = false;
    Lettura lettura;
    ContiImport conti;
};

// An export, the old archive or a sheet, unpacked as it needs (gzip, ZIP with its password).
Letto leggiFile(const Riga& riga, const std::string& percorso) {
    Letto l;
    l.nome = std::filesystem::path(percorso).filename().string();
    const BufferSicuro byte = leggiTutto(percorso);
    std::optional<Lettura> lettura = leggiFileImport(l.nome, byte, nullptr);
    if (!lettura) {
        const BufferSicuro p = passwordZip(riga, false);
        try {
            lettura = leggiFileImport(l.nome, byte, &p);
        } catch (const std::exception&) {
            // Whatever went wrong, a wrong password is the likely reason.
            throw ErroreImportazione(traduci("Password dello ZIP sbagliata, o archivio rovinato."));
        }
    }
    l.lettura = std::move(*lettura);
    l.foglio = l.lettura.formato == "xlsx" || l.lettura.formato == "csv";
    l.conti = contiImport(l.lettura);
    return l;
}

// At most ten record numbers, joined by ", ".
std::string numeriRighe(const std::vector<ErroreRiga>& errori) {
    std::string t;
    for (std::size_t i = 0; i < errori.size() && i < 10; ++i)
        t += (i == 0 ? "" : ", ") + std::to_string(errori[i].riga);
    return t;
}

// Counts only, never a value: what the window's confirmation says before an import.
std::vector<std::string> riassunto(const Letto& l) {
    const Lettura& x = l.lettura;
    const auto errori = static_cast<std::int64_t>(x.errori.size());
    std::vector<std::string> righe;
    if (l.foglio) {
        righe.push_back(traduci(
            "Dal foglio «{0}» di «{1}»: {2} login con {3} elementi (i valori non si mostrano).",
            x.foglio, l.nome, l.conti.login, l.conti.elementi));
        if (errori > 0) {
            righe.push_back(traduci(
                "{0} righe saltate (righe {1}): senza descrizione, codice non valido o ripetuto.",
                errori, numeriRighe(x.errori)));
        }
        if (x.senzaCodice > 0) {
            righe.push_back(
                traduci("{0} login senza codice: se reimporti lo stesso foglio nascono di nuovo.",
                        x.senzaCodice));
        }
        if (x.numeri > 0) {
            righe.push_back(traduci(
                "{0} celle erano numeri: controlla che PIN e codici non abbiano perso gli zeri "
                "iniziali.",
                x.numeri));
        }
    } else {
        std::string formato = x.formato;
        for (char& c : formato)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        righe.push_back(
            traduci("Dal file «{0}» ({1}): {2} login con {3} elementi, di cui {4} obsoleti.",
                    l.nome, formato, l.conti.login, l.conti.elementi, l.conti.obsoleti));
        if (x.riparate > 0) {
            righe.push_back(traduci("{0} righe lette con correzioni automatiche.", x.riparate));
        }
        if (errori > 0) {
            righe.push_back(
                traduci("{0} righe illeggibili (righe {1}).", errori, numeriRighe(x.errori)));
        }
        if (!x.campiIgnorati.empty()) {
            std::string campi;
            for (const auto& [nome, volte] : x.campiIgnorati)
                campi += (campi.empty() ? "" : ", ") + nome;
            righe.push_back(traduci("Campi sconosciuti, non importati: {0}.", campi));
        }
    }
    if (!x.voci.empty()) {
        righe.push_back(
            traduci("I login con lo stesso codice si aggiornano invece di duplicarsi."));
    }
    return righe;
}

// Why there is nothing to import, when that is the file's fault; nothing for an empty one.
std::optional<std::string> nienteDaImportare(const Letto& l) {
    const Lettura& x = l.lettura;
    if (!x.voci.empty() || x.errori.empty()) return std::nullopt;
    if (!l.foglio)
        return traduci("{0} righe illeggibili (righe {1}).", x.errori.size(),
                       numeriRighe(x.errori));
    // Row 1 holds the headings: an error there is the missing description column.
    if (x.errori.size() == 1 && x.errori[0].riga == 1) {
        return traduci("Nella riga 1 del foglio «data» manca la colonna «descrizione».");
    }
    return traduci(
        "Nessun login da importare: righe saltate {0} (senza descrizione, codice non valido o "
        "ripetuto).",
        numeriRighe(x.errori));
}

Json letturaInJson(const Letto& l) {
    const Lettura& x = l.lettura;
    Json j = Json::object();
    j["file"] = l.nome;
    j["formato"] = x.formato;
    if (l.foglio) j["foglio"] = x.foglio;
    j["login"] = l.conti.login;
    j["elementi"] = l.conti.elementi;
    j["obsoleti"] = l.conti.obsoleti;
    j["righe"] = x.righe;
    j["riparate"] = x.riparate;
    Json errori = Json::array();
    for (const ErroreRiga& e : x.errori)
        errori.push_back({{"riga", e.riga}, {"motivo", e.motivo}});
    j["errori"] = std::move(errori);
    Json campi = Json::object();
    for (const auto& [nome, volte] : x.campiIgnorati)
        campi[nome] = volte;
    j["campiIgnorati"] = std::move(campi);
    if (l.foglio) {
        j["senzaCodice"] = x.senzaCodice;
        j["numeri"] = x.numeri;
    }
    return j;
}

void scriviRighe(std::ostream& uscita, const std::vector<std::string>& righe) {
    for (const auto& r : righe)
        uscita << senzaControlli(r) << '\n';
}

void scriviRifiutati(const std::vector<RifiutoVoce>& rifiutati) {
    for (const RifiutoVoce& r : rifiutati)
        std::cout << "  " << senzaControlli(r.codice) << ": " << senzaControlli(r.motivo) << '\n';
}

std::string conteggi(const EsitoImportazione& e) {
    return traduci("{0} creati, {1} aggiornati, {2} rifiutati", e.creati.size(),
                   e.aggiornati.size(), e.rifiutati.size());
}

}  // namespace

void prendiPasswordZipDallAmbiente() {
    char* ambiente = std::getenv("TOVRIN_ZIP_PASSWORD");
    if (ambiente == nullptr) return;
    const std::size_t n = std::strlen(ambiente);
    passwordZipDallAmbiente() = BufferSicuro::daTesto(std::string_view(ambiente, n));
    // Through a volatile pointer, so the stores are not dropped as dead; unsetenv alone leaves
    // the text readable in /proc/PID/environ.
    volatile char* p = ambiente;
    for (std::size_t i = 0; i < n; ++i)
        p[i] = 0;
    ::unsetenv("TOVRIN_ZIP_PASSWORD");
}

QCoro::Task<int> esporta(Sessione& s, const Riga& riga) {
    const std::string percorso = assoluto(riga.posizionali[1]);
    const std::string formato = riga.valore("--formato").value_or("json");
    if (formato != "json" && formato != "xml") {
        throw ErroreUso(traduci("--formato vuole json o xml."));
    }
    const bool zip = riga.ha("--zip");
    if (zip && riga.ha("--gzip")) throw ErroreUso(traduci("Serve uno solo fra --gzip e --zip."));
    if (!zip && riga.ha("--zip-password-file")) {
        throw ErroreUso(traduci("--zip-password-file vale solo con --zip."));
    }
    // Refused before any password is asked; asked again when the file is put in place.
    rifiutaSeEsiste(percorso);
    std::optional<BufferSicuro> pz;
    if (zip) {
        pz = passwordZip(riga, true);
        controllaPasswordZip(*pz);
    }
    Cassaforte* c = co_await s.apri(riga);
    const std::vector<Login> logins = loginDaEsportare(*c);
    const std::int64_t ms = orarioDiSistema().adessoMs();
    BufferSicuro testo = formato == "json" ? esportazioneJson(logins) : esportazioneXml(logins);
    // The name the entry has inside a ZIP.
    const std::string nome =
        nomeEsportazione(c->testata().value("etichetta", std::string()), ms, formato);
    const Imballo imballo = zip                 ? Imballo::zip
                            : riga.ha("--gzip") ? Imballo::gzip
                                                : Imballo::chiaro;
    const Pacchetto pacchetto =
        impacchetta(std::move(testo), nome, imballo, pz ? &*pz : nullptr, ms);
    scriviNuovo(percorso, pacchetto.byte);
    std::cout << senzaControlli(traduci(
                     "Esportati {0} login in {1}. {2}", logins.size(), percorso,
                     zip ? traduci("Il file è cifrato: tieni da parte la password dello ZIP.")
                         : traduci("Il file NON è protetto: cancellalo appena puoi.")))
              << '\n';
    co_return kFatto;
}

QCoro::Task<int> importa(Sessione& s, const Riga& riga) {
    const std::string percorso = assoluto(riga.posizionali[1]);
    Letto letto = leggiFile(riga, percorso);
    const bool json = riga.ha("--json");
    Json j = letturaInJson(letto);
    if (!json) scriviRighe(std::cout, riassunto(letto));
    const std::optional<std::string> niente = nienteDaImportare(letto);
    if (riga.ha("--prova") || letto.lettura.voci.empty()) {
        if (json) {
            j["esito"] = nullptr;
            std::cout << j.dump(2) << '\n';
        }
        if (niente) std::cerr << senzaControlli(traduci("Errore: {0}", *niente)) << '\n';
        if (!niente && letto.foglio && letto.lettura.voci.empty()) {
            std::cerr << traduci("Nessun login da importare: il foglio «data» è vuoto.") << '\n';
        }
        co_return niente ? kRifiutato : kFatto;
    }
    co_await s.apri(riga, true);
    EsitoImportazione esito;
    try {
        EsitoImportazione fatto = co_await s.gestore().importa(
            std::move(letto.lettura.voci), traduci("importazione: {0}", letto.nome));
        esito = std::move(fatto);
    } catch (const std::exception& e) {
        throw Errore(traduci("Importazione non riuscita: {0}", e.what()));
    }
    if (json) {
        j["esito"] = esitoInJson(esito);
        std::cout << j.dump(2) << '\n';
    } else {
        std::cout << traduci("Importazione: {0} creati, {1} aggiornati, {2} rifiutati.",
                             esito.creati.size(), esito.aggiornati.size(), esito.rifiutati.size())
                  << '\n';
        scriviRifiutati(esito.rifiutati);
    }
    s.avvisaMancate();
    co_return kFatto;
}

QCoro::Task<int> deposita(Sessione& s, const Riga& riga) {
    const std::optional<std::string> da = riga.valore("--da");
    if (da && !utf8Valido(*da)) throw ErroreUso(traduci("--da non è testo UTF-8."));
    const std::string percorso = assoluto(riga.posizionali[1]);
    Letto letto = leggiFile(riga, percorso);
    // What is left out of the deposit is said now: once sealed, nobody here can read it.
    if (const auto niente = nienteDaImportare(letto)) {
        throw Errore(*niente);
    }
    if (!letto.lettura.errori.empty()) {
        std::cerr << senzaControlli(traduci("{0} righe illeggibili (righe {1}).",
                                            letto.lettura.errori.size(),
                                            numeriRighe(letto.lettura.errori)))
                  << '\n';
    }
    const Sessione::Scelta scelta = co_await s.scegli(riga.posizionali[0]);
    const Gestore::Depositato fatto = co_await s.gestore().deposita(
        scelta.idBunch, std::move(letto.lettura.voci),
        da.value_or(traduci("importazione: {0}", letto.nome)), riga.valore("--buca"));
    std::cout << senzaControlli(fatto.nome) << '\n';
    co_return kFatto;
}

QCoro::Task<int> depositi(Sessione& s, const Riga& riga) {
    co_await s.apri(riga, true);
    // An opening of the command line leaves out the work after opening: here, as in the
    // window, the deposit key is published when the Bunch has none and what waits is applied.
    std::vector<BloccoNominato> scritti;
    std::optional<EsitoDepositi> applicati;
    co_await s.gestore().conCopiaInUso([&](Cassaforte& c) -> QCoro::Task<void> {
        // Run again on another replica when the one in use fails.
        scritti.clear();
        applicati.reset();
        if (auto chiave = co_await c.preparaDepositi()) scritti.push_back(std::move(*chiave));
        if (auto fatti = co_await c.applicaDepositi()) {
            if (fatti->segmento) scritti.push_back(std::move(*fatti->segmento));
            applicati = std::move(fatti);
        }
    });
    co_await s.gestore().diffondiTutti(std::move(scritti));
    s.avvisaMancate();
    if (applicati && !applicati->esiti.empty()) {
        std::size_t creati = 0;
        std::size_t aggiornati = 0;
        for (const EsitoImportazione& e : applicati->esiti) {
            creati += e.creati.size();
            aggiornati += e.aggiornati.size();
        }
        std::cerr << traduci("Applicati {0} depositi: {1} login creati, {2} aggiornati.",
                             applicati->esiti.size(), creati, aggiornati)
                  << '\n';
    }
    const std::vector<EsitoImportazione> lista = s.gestore().aperta()->depositiApplicati();
    if (riga.ha("--json")) {
        Json tutti = Json::array();
        for (const EsitoImportazione& e : lista) {
            Json o = Json::object();
            o["nome"] = e.nome;
            o.update(esitoInJson(e));
            tutti.push_back(std::move(o));
        }
        std::cout << tutti.dump(2) << '\n';
        co_return kFatto;
    }
    if (lista.empty()) std::cout << traduci("Nessun deposito finora.") << '\n';
    for (const EsitoImportazione& e : lista) {
        std::cout << senzaControlli(e.nome) << '\t' << senzaControlli(e.da) << '\t'
                  << senzaControlli(e.creato) << '\t' << conteggi(e) << '\n';
        scriviRifiutati(e.rifiutati);
        // The engine's text, as the map keeps it.
        if (e.errore)
            std::cout << "  " << senzaControlli(traduci("errore: {0}", *e.errore)) << '\n';
    }
    co_return kFatto;
}

QCoro::Task<int> foglio(Sessione&, const Riga& riga) {
    const std::string percorso = assoluto(riga.posizionali[0]);
    rifiutaSeEsiste(percorso);
    const Byte byte = scriviFoglio(linguaAttuale());
    scriviNuovo(percorso, byte);
    std::cout << senzaControlli(traduci(
                     "Foglio salvato in {0}: leggi «info», compila «data» e importalo.", percorso))
              << '\n';
    co_return kFatto;
}

}  // namespace tovrin::cli
