/*
 * Brings a set of replicas into line with one another. Each replica is first read on its own
 * concurrent task, which checks its header, checks whether it refuses writes and lists its block
 * paths. From the listings, the union of names is built, and every block some replica lacks is
 * fetched once. The fetched blocks are then written to each replica concurrently. All tasks share
 * one Contesto: lavori is indexed by replica position, arrivo records the order in which listings
 * finished, and recuperati must be fully filled before any copiaIn runs, since copiaIn looks names
 * up with at().
 */
#include "replication/sync/allineamento.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/codifiche.h"
#include "replication/places/errori_luogo.h"
#include "replication/replicas/famiglie_blocchi.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

// Per-replica working state. nomi holds full block paths, so listings from different replicas
// compare directly. mancanti is the union minus nomi, and it is filled only for replicas still in
// line.
struct Lavoro {
    CopiaPronta copia;
    EsitoCopia esito;
    bool fuori = false;  // out of line after reading its header and lists
    std::set<std::string> nomi;
    std::vector<std::string> mancanti;
};

// State shared by every task. lavori is completely filled before any task starts and is never
// resized afterwards, so the Lavoro references the tasks hold stay valid.
struct Contesto {
    Json testata;
    std::shared_ptr<Sincronizzazione> record;
    std::function<void()> cambio;
    std::vector<Lavoro> lavori;
    std::vector<std::size_t> arrivo;  // replicas in the order their lists arrived
    // An entry of nullopt means no listing replica yielded an intact copy of that name.
    std::map<std::string, std::optional<Byte>> recuperati;

    void avvisa() {
        if (cambio) cambio();
    }
    // Records a replica's final outcome on the record and then notifies. It runs once per replica:
    // from leggiCopia when the replica drops out, otherwise from copiaIn.
    void decidi(const Lavoro& l) {
        if (record) record->decidi(l.esito);
        avvisa();
    }
    // Progress counts one per replica read during the listing step, and one per missing block
    // handled during the copy step.
    void avanza(std::size_t quanti) {
        if (record) record->fatto += quanti;
    }
};

// Keeps what an outcome said about the header when the replica's state changes later.
void cambiaEsito(Lavoro& l, EsitoCopia nuovo) {
    nuovo.testataCreata = l.esito.testataCreata;
    l.esito = std::move(nuovo);
}

QCoro::Task<void> leggiCopia(Contesto& c, std::size_t i) {
    Lavoro& l = c.lavori[i];
    Luogo& luogo = *l.copia.luogo;
    const std::string nomeTestata(blocchi::kTestata);
    try {
        luogo.rinfresca();
        std::optional<Byte> dati = co_await luogo.leggi(nomeTestata);
        // Only a replica marked new gets a header written. For any other replica, a missing header
        // leaves it out of line below.
        if (!dati && l.copia.nuova) {
            Byte testo = testoInByte(c.testata.dump(2) + "\n");
            const bool scritta = co_await luogo.scriviSeNonEsiste(nomeTestata, std::move(testo));
            l.esito.testataCreata = scritta;
            // Someone else may have created it first: what is there now decides.
            if (!scritta) dati = co_await luogo.leggi(nomeTestata);
        }
        // A header this call just wrote matches the reference by construction, so only a header
        // found already in place is compared.
        if (!l.esito.testataCreata) {
            if (!dati) {
                cambiaEsito(
                    l, esitoIrraggiungibile(l.copia.id, std::string(testi_esito::kSenzaTestata)));
                l.fuori = true;
            } else {
                const Json sua = testataDaByte(*dati);
                if (sua.is_discarded() || !stessaTestata(c.testata, sua)) {
                    cambiaEsito(l, esitoDiscorde(l.copia.id, c.testata, sua));
                    l.fuori = true;
                }
            }
        }
        if (!l.fuori) {
            // A replica that would refuse every write is never reported in line, even when it
            // lacks nothing now: the next save would miss it.
            if (const std::optional<std::string> rifiuto = co_await luogo.rifiutaScritture()) {
                cambiaEsito(l, esitoIrraggiungibile(l.copia.id, *rifiuto));
                l.fuori = true;
            }
        }
        if (!l.fuori) {
            // Names that fail improntaInFamiglia are skipped, so stray files never enter the
            // union.
            for (const std::string_view famiglia : kFamiglieBlocchi) {
                const std::string sotto(famiglia);
                const std::vector<std::string> nomi = co_await luogo.elenca(sotto);
                for (const auto& nome : nomi) {
                    if (improntaInFamiglia(famiglia, nome))
                        l.nomi.insert(percorsoBlocco(famiglia, nome));
                }
            }
            // Tasks run concurrently, so arrivo follows finishing order. For example, if replica 2
            // lists before replica 0, arrivo becomes {2, 0}, and recupera tries replica 2 first.
            c.arrivo.push_back(i);
        }
    } catch (const ErroreTestataAltrui& e) {
        cambiaEsito(l, esitoDiscorde(l.copia.id, c.testata, e.trovata()));
        l.fuori = true;
        // A listing that fails partway contributes no names, so a half-read replica never shrinks
        // or skews the union.
        l.nomi.clear();
    } catch (const std::exception& e) {
        cambiaEsito(l, esitoIrraggiungibile(l.copia.id, e.what()));
        l.fuori = true;
        l.nomi.clear();
    }
    c.avanza(1);
    if (l.fuori)
        c.decidi(l);
    else
        c.avvisa();
}

// The first copy, in the order the lists arrived, whose data has the name's fingerprint.
QCoro::Task<std::optional<Byte>> recupera(Contesto& c, std::string nome) {
    for (const std::size_t i : c.arrivo) {
        Lavoro& fonte = c.lavori[i];
        // Only replicas that listed the name are asked. A read failure or a damaged copy falls
        // through to the next replica.
        if (!fonte.nomi.contains(nome)) continue;
        try {
            std::optional<Byte> dati = co_await fonte.copia.luogo->leggi(nome);
            if (dati && bloccoSano(nome, *dati)) co_return dati;
        } catch (const std::exception&) {
            // Another replica may still have it.
        }
    }
    co_return std::nullopt;
}

QCoro::Task<void> copiaIn(Contesto& c, std::size_t i) {
    Lavoro& l = c.lavori[i];
    // An out-of-line replica already had its outcome decided in leggiCopia, so it is not decided
    // again here.
    if (l.fuori) co_return;
    Luogo& luogo = *l.copia.luogo;
    bool guasti = false;
    // On the batch path, progress advances by every missing name, including the ones with no
    // intact copy. The outcome becomes incomplete only when the batch write itself succeeded.
    if (luogo.haScriviMolti()) {
        std::vector<BloccoNominato> daScrivere;
        for (const auto& nome : l.mancanti) {
            const auto& dati = c.recuperati.at(nome);
            if (dati)
                daScrivere.push_back({nome, *dati});
            else
                guasti = true;
        }
        try {
            if (!daScrivere.empty()) {
                const std::size_t scritti = co_await luogo.scriviMolti(std::move(daScrivere));
                l.esito.ricevuti += scritti;
            }
            c.avanza(l.mancanti.size());
            if (guasti) cambiaEsito(l, esitoIncompleta(l.copia.id, true, l.esito.ricevuti));
        } catch (const ErroreTestataAltrui& e) {
            cambiaEsito(l, esitoDiscorde(l.copia.id, c.testata, e.trovata()));
        } catch (const std::exception& e) {
            cambiaEsito(l, esitoIrraggiungibile(l.copia.id, e.what()));
        }
    } else {
        // On the one-by-one path, the first exception stops the remaining writes, and the names
        // left unprocessed never advance progress.
        for (const auto& nome : l.mancanti) {
            const auto& dati = c.recuperati.at(nome);
            if (!dati) {
                guasti = true;
                c.avanza(1);
                continue;
            }
            try {
                Byte copia = *dati;
                const bool scritto = co_await luogo.scriviSeNonEsiste(nome, std::move(copia));
                if (scritto) ++l.esito.ricevuti;
                c.avanza(1);
            } catch (const ErroreTestataAltrui& e) {
                cambiaEsito(l, esitoDiscorde(l.copia.id, c.testata, e.trovata()));
                break;
            } catch (const std::exception& e) {
                cambiaEsito(l, esitoIrraggiungibile(l.copia.id, e.what()));
                break;
            }
        }
        // The incomplete outcome replaces only an in-line outcome, so an unreachable or discord
        // outcome set by the loop is kept.
        if (guasti && l.esito.stato == StatoCopia::allineata)
            cambiaEsito(l, esitoIncompleta(l.copia.id, false, l.esito.ricevuti));
    }
    c.decidi(l);
}

}  // namespace

QCoro::Task<EsitoAllineamento> allineaCopie(std::vector<CopiaPronta> copie, Json testata,
                                            std::shared_ptr<Sincronizzazione> record,
                                            std::function<void()> cambio) {
    // Every replica starts as in line, and a later step may downgrade it.
    Contesto c{std::move(testata), std::move(record), std::move(cambio), {}, {}, {}};
    c.lavori.reserve(copie.size());
    for (auto& copia : copie) {
        EsitoCopia esito = esitoAllineata(copia.id);
        c.lavori.push_back({std::move(copia), std::move(esito), false, {}, {}});
    }

    if (c.record) {
        c.record->passo = Passo::elenchi;
        c.record->fatto = 0;
        // During the listing step, the total is the number of replicas.
        c.record->totale = c.lavori.size();
    }
    c.avvisa();
    {
        // Every replica is read at the same time; the tasks start as they are made.
        std::vector<QCoro::Task<void>> compiti;
        for (std::size_t i = 0; i < c.lavori.size(); ++i)
            compiti.push_back(leggiCopia(c, i));
        for (auto& compito : compiti)
            co_await compito;
    }

    // nomi is empty for every out-of-line replica, so the union comes only from replicas that
    // listed successfully.
    std::set<std::string> unione;
    for (const auto& l : c.lavori)
        unione.insert(l.nomi.begin(), l.nomi.end());
    std::set<std::string> daRecuperare;
    std::size_t totale = 0;
    // For example, if replica A holds {x, y} and replica B holds {y}, the union is {x, y}. B then
    // lacks {x}, A lacks nothing, and totale is 1.
    for (auto& l : c.lavori) {
        if (l.fuori) continue;
        for (const auto& nome : unione) {
            if (!l.nomi.contains(nome)) l.mancanti.push_back(nome);
        }
        totale += l.mancanti.size();
        daRecuperare.insert(l.mancanti.begin(), l.mancanti.end());
    }

    if (c.record) {
        c.record->passo = Passo::copio;
        c.record->fatto = 0;
        c.record->totale = totale;
    }
    c.avvisa();
    // Each block once, whichever replicas lack it.
    for (const auto& nome : daRecuperare) {
        std::optional<Byte> dati = co_await recupera(c, nome);
        c.recuperati.emplace(nome, std::move(dati));
    }
    {
        std::vector<QCoro::Task<void>> compiti;
        for (std::size_t i = 0; i < c.lavori.size(); ++i)
            compiti.push_back(copiaIn(c, i));
        for (auto& compito : compiti)
            co_await compito;
    }

    EsitoAllineamento risposta;
    // segmenti counts distinct block paths across the in-line replicas, not blocks copied.
    risposta.segmenti = unione.size();
    risposta.completo = true;
    for (auto& l : c.lavori) {
        // Any replica not in line, including one dropped while listing, makes the result
        // incomplete. Outcomes keep the order in which the replicas were given.
        if (l.esito.stato != StatoCopia::allineata) risposta.completo = false;
        risposta.copie.push_back(std::move(l.esito));
    }
    co_return risposta;
}

}  // namespace tovrin
