#include "cli/comandi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "cli/elenco_json.h"
#include "core/bunch/cassaforte.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/errore.h"
#include "core/crypto/impronte.h"
#include "core/logins/normalizza.h"
#include "core/logins/salvataggio.h"
#include "core/logins/tempo.h"
#include "replication/places/file_disco.h"
#include "replication/places/luogo_file.h"
#include "replication/registry/archivio_registro.h"
#include "replication/registry/cartella_dati.h"
#include "replication/registry/registro.h"

namespace tovrin::cli {

namespace {

using Json = nlohmann::ordered_json;

// A wrong command line: exit status 2.
class ErroreUso : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a command accepts: options with a value (repeatable or not) and plain switches.
struct Forma {
    std::size_t posizionali;
    std::set<std::string> conValore;
    std::set<std::string> ripetibili;
    std::set<std::string> interruttori;
};

struct Riga {
    std::vector<std::string> posizionali;
    std::map<std::string, std::vector<std::string>> opzioni;

    bool ha(const std::string& o) const { return opzioni.contains(o); }
    std::optional<std::string> valore(const std::string& o) const {
        const auto it = opzioni.find(o);
        if (it == opzioni.end()) return std::nullopt;
        return it->second.back();
    }
    std::vector<std::string> valori(const std::string& o) const {
        const auto it = opzioni.find(o);
        return it == opzioni.end() ? std::vector<std::string>{} : it->second;
    }
};

const std::map<std::string, Forma>& forme() {
    static const std::map<std::string, Forma> f = [] {
        std::map<std::string, Forma> m;
        m["crea"] = {1, {"--etichetta", "--kdf-ops", "--kdf-mem"}, {}, {}};
        m["elenca"] = {1, {}, {}, {"--json", "--eliminati"}};
        m["mostra"] = {2, {}, {}, {"--json", "--rivela"}};
        Forma aggiungi{1, {"--descrizione", "--codice"}, {"--elemento", "--segreto"}, {}};
        for (const char* a : {"--organizzazione", "--utente", "--entita", "--tipo", "--url-accesso",
                              "--url-documentazione", "--secondo-livello", "--istruzioni",
                              "--parole-chiave", "--note"}) {
            aggiungi.conValore.insert(a);
        }
        m["aggiungi"] = aggiungi;
        m["sostituisci"] = {3, {"--valore"}, {}, {"--genera"}};
        m["elimina"] = {2, {}, {}, {}};
        m["versioni"] = {2, {}, {}, {"--json"}};
        for (auto& [nome, forma] : m)
            forma.conValore.insert("--password-file");
        return m;
    }();
    return f;
}

Riga leggiRiga(const Forma& forma, const std::vector<std::string>& args) {
    Riga r;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!a.starts_with("--")) {
            r.posizionali.push_back(a);
            continue;
        }
        std::string nome = a;
        std::optional<std::string> valore;
        if (const auto uguale = a.find('='); uguale != std::string::npos) {
            nome = a.substr(0, uguale);
            valore = a.substr(uguale + 1);
        }
        if (nome == "--password") {
            throw ErroreUso(
                "La password non si passa come argomento: usa TOVRIN_PASSWORD o --password-file.");
        }
        const bool conValore = forma.conValore.contains(nome) || forma.ripetibili.contains(nome);
        if (!conValore && !forma.interruttori.contains(nome)) {
            throw ErroreUso("Opzione sconosciuta: " + nome + ".");
        }
        if (conValore) {
            if (!valore) {
                if (i + 1 >= args.size()) throw ErroreUso("Manca il valore di " + nome + ".");
                valore = args[++i];
            }
            if (!forma.ripetibili.contains(nome) && r.opzioni.contains(nome)) {
                throw ErroreUso("Opzione ripetuta: " + nome + ".");
            }
            r.opzioni[nome].push_back(*valore);
        } else {
            if (valore) throw ErroreUso("L'opzione " + nome + " non vuole un valore.");
            r.opzioni[nome].push_back("");
        }
    }
    if (r.posizionali.size() != forma.posizionali) {
        throw ErroreUso("Argomenti sbagliati per " + args[0] + ".");
    }
    return r;
}

std::int64_t intero(const std::string& testo, const std::string& opzione) {
    std::size_t fine = 0;
    std::int64_t n = 0;
    try {
        n = std::stoll(testo, &fine);
    } catch (const std::exception&) {
        fine = 0;
    }
    if (testo.empty() || fine != testo.size()) {
        throw ErroreUso("Valore non numerico per " + opzione + ": " + testo + ".");
    }
    return n;
}

// Reading the password: never from an argument, never echoed, only in guarded memory.

BufferSicuro senzaACapo(BufferSicuro letto, std::size_t n) {
    while (n > 0 && (letto.data()[n - 1] == '\n' || letto.data()[n - 1] == '\r'))
        --n;
    return BufferSicuro::da(VistaByte(letto.data(), n));
}

BufferSicuro passwordDaFile(const std::string& percorso) {
    const int fd = ::open(percorso.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Errore("File della password non leggibile: " + percorso + ".");
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size > 65536) {
        ::close(fd);
        throw Errore("File della password non leggibile: " + percorso + ".");
    }
    BufferSicuro letto(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t n = 0;
    while (n < letto.size()) {
        const ssize_t r = ::read(fd, letto.data() + n, letto.size() - n);
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
    }
    ::close(fd);
    // Only the line ending an editor adds goes; every other byte is the password's.
    if (n > 0 && letto.data()[n - 1] == '\n') --n;
    if (n > 0 && letto.data()[n - 1] == '\r') --n;
    return BufferSicuro::da(VistaByte(letto.data(), n));
}

BufferSicuro passwordDalTerminale(const char* domanda) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        throw ErroreUso("Nessuna password: imposta TOVRIN_PASSWORD o usa --password-file.");
    }
    termios prima{};
    const bool terminale = ::tcgetattr(tty, &prima) == 0;
    if (terminale) {
        termios muto = prima;
        muto.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &muto);
    }
    [[maybe_unused]] const auto scritti = ::write(tty, domanda, std::strlen(domanda));
    BufferSicuro letto(4096);
    std::size_t n = 0;
    char c = 0;
    while (n < letto.size() && ::read(tty, &c, 1) == 1 && c != '\n')
        letto.data()[n++] = static_cast<std::uint8_t>(c);
    c = 0;
    if (terminale) ::tcsetattr(tty, TCSAFLUSH, &prima);
    [[maybe_unused]] const auto acapo = ::write(tty, "\n", 1);
    ::close(tty);
    return senzaACapo(std::move(letto), n);
}

BufferSicuro password(const Riga& riga, bool nuova) {
    if (const char* ambiente = std::getenv("TOVRIN_PASSWORD")) {
        return BufferSicuro::daTesto(ambiente);
    }
    if (const auto file = riga.valore("--password-file")) return passwordDaFile(*file);
    BufferSicuro p = passwordDalTerminale("Password: ");
    if (nuova) {
        const BufferSicuro ripetuta = passwordDalTerminale("Ripeti la password: ");
        if (p.testo() != ripetuta.testo()) throw Errore("Le due password non coincidono.");
    }
    return p;
}

// The device: its identifier lives in the registry of the data folder.
struct Dispositivo {
    std::unique_ptr<ArchivioRegistro> archivio;
    std::unique_ptr<Registro> registro;
};

Dispositivo dispositivo() {
    const std::string cartella = cartellaDati();
    creaCartella(cartella);
    Dispositivo d;
    d.archivio = std::make_unique<ArchivioRegistro>(cartella);
    d.registro = std::make_unique<Registro>(*d.archivio);
    return d;
}

std::string assoluto(const std::string& percorso) {
    return std::filesystem::absolute(percorso).lexically_normal().string();
}

std::shared_ptr<LuogoFile> luogoFile(const std::string& percorso) {
    return std::make_shared<LuogoFile>(std::make_unique<FileDisco>(percorso, percorso));
}

QCoro::Task<std::unique_ptr<Cassaforte>> apri(const Riga& riga) {
    const std::string percorso = assoluto(riga.posizionali[0]);
    const BufferSicuro p = password(riga, false);
    Dispositivo d = dispositivo();
    std::unique_ptr<Cassaforte> c =
        co_await Cassaforte::apri(luogoFile(percorso), p, d.registro->dispositivo());
    co_return c;
}

std::string cercaLogin(Cassaforte& c, const std::string& codice) {
    auto rec = c.trovaCodice(codice);
    if (!rec) throw ErroreCassaforte("Login inesistente.");
    return *rec;
}

void stampa(const Json& j) {
    std::cout << j.dump(2) << '\n';
}

// Commands.

QCoro::Task<int> crea(const Riga& riga) {
    const std::string percorso = assoluto(riga.posizionali[0]);
    if (std::filesystem::exists(percorso)) {
        throw Errore("Il file " + percorso + " esiste già: non lo sovrascrivo.");
    }
    OpzioniCrea opzioni;
    opzioni.etichetta = riga.valore("--etichetta").value_or("");
    if (const auto ops = riga.valore("--kdf-ops")) opzioni.kdf.ops = intero(*ops, "--kdf-ops");
    if (const auto mem = riga.valore("--kdf-mem")) opzioni.kdf.mem = intero(*mem, "--kdf-mem");
    const BufferSicuro p = password(riga, true);
    Dispositivo d = dispositivo();
    opzioni.dispositivo = d.registro->dispositivo();
    std::shared_ptr<LuogoFile> luogo = luogoFile(percorso);
    std::unique_ptr<Cassaforte> c = co_await Cassaforte::crea(luogo, p, std::move(opzioni));
    RiferimentoLuogo rif{"disco", percorso, percorso, std::string(kFormatoInFile), std::nullopt};
    d.registro->aggiungiCopia(c->testata(), rif);
    std::cout << "id: " << c->id() << '\n' << "impronta: " << improntaBunch(c->id()) << '\n';
    co_return kFatto;
}

QCoro::Task<int> elenca(const Riga& riga) {
    std::unique_ptr<Cassaforte> c = co_await apri(riga);
    const auto righe = c->elenco(riga.ha("--eliminati"));
    if (riga.ha("--json")) {
        std::string testo = elencoInJson(righe);
        testo += '\n';
        std::cout.write(testo.data(), static_cast<std::streamsize>(testo.size()));
    } else {
        for (const auto& r : righe) {
            std::cout << r.testata->codice << '\t' << r.testata->attributo("descrizione").v;
            if (r.eliminato) std::cout << "\t(eliminato)";
            if (r.conflitti > 0) std::cout << "\t(versioni in conflitto: " << r.conflitti << ')';
            std::cout << '\n';
        }
    }
    co_return kFatto;
}

QCoro::Task<int> mostra(const Riga& riga) {
    std::unique_ptr<Cassaforte> c = co_await apri(riga);
    const std::string rec = cercaLogin(*c, riga.posizionali[1]);
    const auto testata = c->testataLogin(rec);
    const auto corpo = c->corpo(rec);
    if (!testata || !corpo) throw ErroreCassaforte("Login inesistente.");
    const bool rivela = riga.ha("--rivela");
    const BufferSicuro testo = testoCorpo(*corpo);
    Json elementi = Json::parse(testo.testo());
    for (auto& e : elementi["elementi"]) {
        if (!rivela && e.value("segreto", false)) {
            azzeraJson(e["valore"]);
            e["valore"] = nullptr;
        }
    }
    if (riga.ha("--json")) {
        Json o = Json::object();
        o["rec"] = rec;
        o["testata"] = testataInJson(*testata);
        o["corpo"] = elementi;
        stampa(o);
        azzeraJson(o);
    } else {
        std::cout << testata->attributo("descrizione").v << " (" << testata->codice << ")\n";
        for (std::size_t i = 1; i < nomiAttributi.size(); ++i) {
            const auto& v = testata->attr[i].v;
            if (!v.empty()) std::cout << nomiAttributi[i] << ": " << v << '\n';
        }
        for (const auto& e : elementi["elementi"]) {
            const std::string stato = e.contains("obsoletoDal") ? " (obsoleto)" : "";
            std::cout << e.value("etichetta", "") << stato << ": "
                      << (e["valore"].is_string() ? e["valore"].get<std::string>() : "••••••")
                      << '\n';
        }
    }
    azzeraJson(elementi);
    co_return kFatto;
}

QCoro::Task<int> aggiungi(const Riga& riga) {
    if (!riga.ha("--descrizione")) throw ErroreUso("Manca --descrizione.");
    std::unique_ptr<Cassaforte> c = co_await apri(riga);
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
    if (const auto codice = riga.valore("--codice")) {
        t.codice = *codice;
    } else {
        const auto codici = c->codici();
        t.codice = prossimoCodice({codici.begin(), codici.end()});
    }
    std::set<std::string> segreti;
    for (const auto& s : riga.valori("--segreto"))
        segreti.insert(normalizzaEtichetta(s));
    Corpo corpo;
    for (const auto& e : riga.valori("--elemento")) {
        const auto uguale = e.find('=');
        if (uguale == std::string::npos) {
            throw ErroreUso("--elemento vuole ETICHETTA=VALORE.");
        }
        Elemento el =
            nuovoElemento(std::string_view(e).substr(0, uguale),
                          BufferSicuro::daTesto(std::string_view(e).substr(uguale + 1)), ora);
        el.segreto = segreti.contains(el.etichetta);
        corpo.elementi.push_back(std::move(el));
    }
    EsitoSalva esito = co_await c->salva(std::nullopt, std::move(t), std::move(corpo));
    std::cout << c->testataLogin(esito.rec)->codice << '\n';
    co_return kFatto;
}

// A new value for --genera: 20 characters from 64 symbols, 120 bits.
BufferSicuro generaValore() {
    static constexpr std::string_view kSimboli =
        "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789-_.!@#%+";
    const BufferSicuro caso = BufferSicuro::casuale(20);
    BufferSicuro valore(20);
    for (std::size_t i = 0; i < 20; ++i)
        valore.data()[i] = static_cast<std::uint8_t>(kSimboli[caso.data()[i] % 64]);
    return valore;
}

QCoro::Task<int> sostituisci(const Riga& riga) {
    if (riga.ha("--valore") == riga.ha("--genera")) {
        throw ErroreUso("Serve --valore oppure --genera (uno solo).");
    }
    std::unique_ptr<Cassaforte> c = co_await apri(riga);
    const std::string rec = cercaLogin(*c, riga.posizionali[1]);
    const std::string base = c->versioni(rec).front().op;
    const auto testata = c->testataLogin(rec);
    auto corpo = c->corpo(rec);
    if (!testata || !corpo) throw ErroreCassaforte("Login inesistente.");
    const std::string etichetta = normalizzaEtichetta(riga.posizionali[2]);
    std::string id;
    for (const auto& e : corpo->elementi) {
        if (e.inUso() && e.etichetta == etichetta) id = e.id;
    }
    const std::string ora = adessoIso();
    BufferSicuro valore =
        riga.ha("--genera") ? generaValore() : BufferSicuro::daTesto(*riga.valore("--valore"));
    try {
        tovrin::sostituisci(*corpo, id, ora, std::move(valore), ora);
    } catch (const ErroreLogin& e) {
        throw ErroreCassaforte(e.what());
    }
    EsitoSalva esito = co_await c->salva(rec, *testata, std::move(*corpo), {}, base);
    std::cout << c->testataLogin(esito.rec)->codice << '\n';
    co_return kFatto;
}

QCoro::Task<int> elimina(const Riga& riga) {
    std::unique_ptr<Cassaforte> c = co_await apri(riga);
    const std::string rec = cercaLogin(*c, riga.posizionali[1]);
    BloccoNominato blocco = co_await c->elimina(rec);
    co_return kFatto;
}

QCoro::Task<int> versioni(const Riga& riga) {
    std::unique_ptr<Cassaforte> c = co_await apri(riga);
    const std::string rec = cercaLogin(*c, riga.posizionali[1]);
    const auto elenco = c->versioni(rec);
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
            std::cout << v.op << '\t' << v.hlc << '\t' << v.tipo;
            if (v.corrente) std::cout << "\t(corrente)";
            if (v.inConflitto) std::cout << "\t(in conflitto)";
            std::cout << '\n';
        }
    }
    co_return kFatto;
}

QCoro::Task<int> comando(const std::string& nome, const Riga& riga) {
    int stato = kUso;
    if (nome == "crea") {
        stato = co_await crea(riga);
    } else if (nome == "elenca") {
        stato = co_await elenca(riga);
    } else if (nome == "mostra") {
        stato = co_await mostra(riga);
    } else if (nome == "aggiungi") {
        stato = co_await aggiungi(riga);
    } else if (nome == "sostituisci") {
        stato = co_await sostituisci(riga);
    } else if (nome == "elimina") {
        stato = co_await elimina(riga);
    } else if (nome == "versioni") {
        stato = co_await versioni(riga);
    }
    co_return stato;
}

}  // namespace

QCoro::Task<int> esegui(std::vector<std::string> argomenti) {
    const auto& tutte = forme();
    if (argomenti.empty() || !tutte.contains(argomenti[0])) {
        std::cerr << "Comando sconosciuto: " << (argomenti.empty() ? "" : argomenti[0]) << '\n'
                  << "Usa tovrin-cli --help.\n";
        co_return kUso;
    }
    Riga riga;
    try {
        riga = leggiRiga(tutte.at(argomenti[0]), argomenti);
    } catch (const ErroreUso& e) {
        std::cerr << e.what() << "\nUsa tovrin-cli --help.\n";
        co_return kUso;
    }
    int stato = kRifiutato;
    try {
        stato = co_await comando(argomenti[0], riga);
    } catch (const ErroreUso& e) {
        std::cerr << e.what() << "\nUsa tovrin-cli --help.\n";
        stato = kUso;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        stato = kRifiutato;
    }
    std::cout.flush();
    co_return stato;
}

}  // namespace tovrin::cli
