#include "cli/comandi.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "cli/comandi_repliche.h"
#include "cli/elenco_json.h"
#include "cli/password.h"
#include "cli/riga.h"
#include "cli/sessione.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/parallelo_pool.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"
#include "core/crypto/impronte.h"
#include "core/logins/normalizza.h"
#include "core/logins/salvataggio.h"
#include "core/logins/tempo.h"

namespace tovrin::cli {

namespace {

using Json = nlohmann::ordered_json;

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
        // These need no password: only encrypted blocks travel.
        m["bunch"] = {0, {}, {}, {"--json"}};
        m["replica"] = {3, {}, {}, {}};
        m["sincronizza"] = {0, {}, {}, {"--json"}, 1};
        m["trasferimento"] = {2, {}, {}, {}};
        return m;
    }();
    return f;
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

QCoro::Task<int> crea(Sessione& s, const Riga& riga) {
    const std::string percorso = assoluto(riga.posizionali[0]);
    if (std::filesystem::exists(percorso)) {
        throw Errore("Il file " + percorso + " esiste già: non lo sovrascrivo.");
    }
    const std::string etichetta = riga.valore("--etichetta").value_or("");
    ParametriKdf kdf = kKdfPredefinito;
    if (const auto ops = riga.valore("--kdf-ops")) kdf.ops = intero(*ops, "--kdf-ops");
    if (const auto mem = riga.valore("--kdf-mem")) kdf.mem = intero(*mem, "--kdf-mem");
    if (!utf8Valido(etichetta)) throw ErroreUso("--etichetta non è testo UTF-8.");
    BufferSicuro p = password(riga, true);
    const RiferimentoLuogo rif = Sessione::riferimentoFile(percorso);
    const VoceRegistro voce =
        co_await s.gestore().crea(s.luogoFile(rif), rif, etichetta, std::move(p), kdf);
    std::cout << "id: " << voce.id << '\n' << "impronta: " << improntaBunch(voce.id) << '\n';
    co_return kFatto;
}

QCoro::Task<int> elenca(Sessione& s, const Riga& riga) {
    Cassaforte* c = co_await s.apri(riga);
    const auto& righe = c->elenco(riga.ha("--eliminati"));
    if (riga.ha("--json")) {
        scriviElencoJson(righe, inParalleloSulPool, [](std::string_view pezzo) {
            std::cout.write(pezzo.data(), static_cast<std::streamsize>(pezzo.size()));
        });
        std::cout << '\n';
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

QCoro::Task<int> mostra(Sessione& s, const Riga& riga) {
    Cassaforte* c = co_await s.apri(riga);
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

QCoro::Task<int> aggiungi(Sessione& s, const Riga& riga) {
    if (!riga.ha("--descrizione")) throw ErroreUso("Manca --descrizione.");
    std::set<std::string> etichette;
    for (const auto& e : riga.valori("--elemento")) {
        const auto uguale = e.find('=');
        if (uguale == std::string::npos) throw ErroreUso("--elemento vuole ETICHETTA=VALORE.");
        etichette.insert(normalizzaEtichetta(std::string_view(e).substr(0, uguale)));
    }
    std::set<std::string> segreti;
    for (const auto& segreto : riga.valori("--segreto")) {
        // A mistyped label would leave the value it meant to hide saved in the clear, for good.
        const std::string etichetta = normalizzaEtichetta(segreto);
        if (!etichette.contains(etichetta)) {
            throw ErroreUso("--segreto " + segreto + ": nessun --elemento con questa etichetta.");
        }
        segreti.insert(etichetta);
    }
    Cassaforte* c = co_await s.apri(riga);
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
    Corpo corpo;
    for (const auto& e : riga.valori("--elemento")) {
        const auto uguale = e.find('=');
        Elemento el =
            nuovoElemento(std::string_view(e).substr(0, uguale),
                          BufferSicuro::daTesto(std::string_view(e).substr(uguale + 1)), ora);
        el.segreto = segreti.contains(el.etichetta);
        corpo.elementi.push_back(std::move(el));
    }
    const std::string rec =
        co_await s.gestore().salva(std::nullopt, std::move(t), std::move(corpo));
    std::cout << c->testataLogin(rec)->codice << '\n';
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

QCoro::Task<int> sostituisci(Sessione& s, const Riga& riga) {
    if (riga.ha("--valore") == riga.ha("--genera")) {
        throw ErroreUso("Serve --valore oppure --genera (uno solo).");
    }
    Cassaforte* c = co_await s.apri(riga);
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
    OpzioniSalva opzioni;
    opzioni.base = base;
    const std::string salvato =
        co_await s.gestore().salva(rec, *testata, std::move(*corpo), std::move(opzioni));
    std::cout << c->testataLogin(salvato)->codice << '\n';
    co_return kFatto;
}

QCoro::Task<int> elimina(Sessione& s, const Riga& riga) {
    Cassaforte* c = co_await s.apri(riga);
    const std::string rec = cercaLogin(*c, riga.posizionali[1]);
    co_await s.gestore().elimina(rec);
    co_return kFatto;
}

QCoro::Task<int> versioni(Sessione& s, const Riga& riga) {
    Cassaforte* c = co_await s.apri(riga);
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
    using Comando = QCoro::Task<int> (*)(Sessione&, const Riga&);
    static const std::map<std::string, Comando> comandi = {{"crea", crea},
                                                           {"elenca", elenca},
                                                           {"mostra", mostra},
                                                           {"aggiungi", aggiungi},
                                                           {"sostituisci", sostituisci},
                                                           {"elimina", elimina},
                                                           {"versioni", versioni},
                                                           {"bunch", bunch},
                                                           {"replica", replica},
                                                           {"sincronizza", sincronizza},
                                                           {"trasferimento", trasferimento}};
    Sessione sessione;
    const int stato = co_await comandi.at(nome)(sessione, riga);
    sessione.esci(stato);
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
