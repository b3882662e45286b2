// What opening a Bunch of 10,000 logins costs after its key is known: decrypting and
// accepting every segment, then folding the records and building the list. Both are to stay
// a small fraction of the one Argon2id derivation the opening pays first.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>

#include "core/bunch/legami.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/bunch/parallelo_pool.h"
#include "core/bunch/segmenti.h"
#include "core/bunch/segmento.h"
#include "core/crypto/chiavi.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/logins/login.h"

// Heap use, for the size of the folded state and the peak of the list building; counted only
// in the benchmark that reports it, so the timed ones pay nothing for it.
namespace {
bool gConta = false;
std::size_t gInUso = 0;
std::size_t gPicco = 0;

void* prendi(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    if (gConta) {
        gInUso += malloc_usable_size(p);
        if (gInUso > gPicco) gPicco = gInUso;
    }
    return p;
}
void lascia(void* p) noexcept {
    if (p == nullptr) return;
    if (gConta) gInUso -= malloc_usable_size(p);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
    return prendi(n);
}
void* operator new[](std::size_t n) {
    return prendi(n);
}
void operator delete(void* p) noexcept {
    lascia(p);
}
void operator delete[](void* p) noexcept {
    lascia(p);
}
void operator delete(void* p, std::size_t) noexcept {
    lascia(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    lascia(p);
}

namespace tovrin {
namespace {

constexpr const char* kIdBunch = "AAECAwQFBgcICQoLDA0ODw";
constexpr std::int64_t kAdesso = 1764411330123;
constexpr std::size_t kLogin = 10000;
constexpr double kMiB = 1024.0 * 1024.0;

struct Bunch {
    BufferSicuro chiave = BufferSicuro::casuale(32);
    RegoleAccesso regole;
    std::vector<BloccoNominato> segmenti;
    std::size_t byteInChiaro = 0;
};

// One segment per login, one write each: a header with a few attributes filled in and a body
// of `elementi` items (two give segments of about 1.8 KiB of text, five about 2.6 KiB; the
// header alone, every attribute with its time, is about 1.1 KiB).
Bunch crea(std::size_t elementi) {
    Bunch n;
    Segmenti scrittore(kIdBunch, Orologio("ab12cd34", [] { return kAdesso; }), n.regole);
    scrittore.anello().aggiungi(0, n.chiave, true);
    const std::string ora = "2025-11-29T10:15:30.123Z";
    for (std::size_t i = 0; i < kLogin; ++i) {
        Testata t = nuovaTestata(ora);
        t.codice = std::to_string(i + 1);
        t.attributo("descrizione").v = "Login numero " + std::to_string(i);
        t.attributo("urlAccesso").v = "https://example.com/";
        Corpo c;
        const char* etichette[] = {"utente", "password", "pin", "codice", "nota"};
        for (std::size_t k = 0; k < elementi; ++k) {
            c.elementi.push_back(
                nuovoElemento(etichette[k], BufferSicuro::daTesto("valore-1234"), ora));
        }
        c.elementi[1].segreto = true;
        std::vector<Operazione> ops{scrittore.preparaOp(std::nullopt, t, c)};
        n.segmenti.push_back(scrittore.preparaSegmento(ops));
    }
    for (const auto& s : n.segmenti)
        n.byteInChiaro += s.dati.size() - 40;
    return n;
}

Bunch& conCinqueElementi() {
    static Bunch b = crea(5);
    return b;
}

Bunch& daUnKiB() {
    static Bunch b = crea(2);
    return b;
}

// A reader on this thread alone, or lent the thread pool as the engine lends it.
std::unique_ptr<Segmenti> lettore(Bunch& b, bool suPool = false) {
    auto s = std::make_unique<Segmenti>(kIdBunch, Orologio("bbbbbbbb", [] { return kAdesso; }),
                                        b.regole);
    s->anello().aggiungi(0, b.chiave, true);
    if (suPool) s->parallelo(inParalleloSulPool);
    return s;
}

void carica(Segmenti& s, const Bunch& b) {
    for (const auto& seg : b.segmenti)
        s.aggiungi(seg.nome.substr(4), seg.dati);
}

// The bytes as a place hands them over, ready to be moved in.
std::vector<BloccoNominato> copie(const Bunch& b) {
    std::vector<BloccoNominato> c;
    c.reserve(b.segmenti.size());
    for (const auto& seg : b.segmenti)
        c.push_back({seg.nome.substr(4), seg.dati});
    return c;
}

// Every segment decrypted, parsed, checked and its operations filed; argument 1: with the
// thread pool (wall time then counts).
void decifraEAccogli(benchmark::State& stato) {
    Bunch& b = daUnKiB();
    std::size_t accolti = 0;
    for (auto _ : stato) {
        stato.PauseTiming();
        auto s = lettore(b, stato.range(0) == 1);
        auto blocchi = copie(b);
        stato.ResumeTiming();
        for (auto& blocco : blocchi)
            s->aggiungi(blocco.nome, std::move(blocco.dati));
        accolti = s->elabora().nuovi;
        stato.PauseTiming();
        s.reset();
        stato.ResumeTiming();
    }
    if (accolti != kLogin) stato.SkipWithError("segmenti non accolti");
    stato.counters["byte_per_segmento"] = static_cast<double>(b.byteInChiaro) / kLogin;
    stato.SetItemsProcessed(stato.iterations() * static_cast<std::int64_t>(kLogin));
}
BENCHMARK(decifraEAccogli)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The first list after opening: every record folded, every header decrypted and normalised,
// the rows sorted in Italian order.
void piegaEdElenca(benchmark::State& stato) {
    Bunch& b = conCinqueElementi();
    std::size_t righeViste = kLogin;
    for (auto _ : stato) {
        stato.PauseTiming();
        auto s = lettore(b, stato.range(0) == 1);
        carica(*s, b);
        s->elabora();
        stato.ResumeTiming();

        const auto& righe = s->elenco();
        benchmark::DoNotOptimize(righe.data());

        stato.PauseTiming();
        righeViste = std::min(righeViste, righe.size());
        s.reset();
        stato.ResumeTiming();
    }
    if (righeViste != kLogin) stato.SkipWithError("righe mancanti");
}
BENCHMARK(piegaEdElenca)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Memory, once: the heap the accepted state holds (raw segments, operations, indexes) and
// the further peak while the first list is built (decrypted headers, rows).
void memoria(benchmark::State& stato) {
    Bunch& b = conCinqueElementi();
    for (auto _ : stato) {
        gInUso = gPicco = 0;
        gConta = true;
        auto s = lettore(b);
        carica(*s, b);
        s->elabora();
        const std::size_t accolto = gInUso;
        gPicco = accolto;
        s->elenco();  // kept by the store until its next change
        const std::size_t picco = gPicco;
        const std::size_t dopo = gInUso;
        gConta = false;
        stato.counters["byte_per_segmento"] = static_cast<double>(b.byteInChiaro) / kLogin;
        stato.counters["stato_MiB"] = static_cast<double>(accolto) / kMiB;
        stato.counters["picco_elenco_MiB"] = static_cast<double>(picco - accolto) / kMiB;
        stato.counters["dopo_elenco_MiB"] = static_cast<double>(dopo - accolto) / kMiB;
    }
}
BENCHMARK(memoria)->Iterations(1)->Unit(benchmark::kMillisecond);

// A later list, headers already decrypted: folding and sorting only.
void elencaDiNuovo(benchmark::State& stato) {
    Bunch& b = conCinqueElementi();
    auto s = lettore(b);
    carica(*s, b);
    s->elabora();
    s->elenco();
    for (auto _ : stato) {
        s->invalida();
        benchmark::DoNotOptimize(s->elenco().data());
    }
}
BENCHMARK(elencaDiNuovo)->Unit(benchmark::kMillisecond);

// The floor under any way of opening and listing: for every login only its three authenticated
// decryptions (segment, login key, header) and the base64 of the two inner pieces, with no
// parsing and nothing kept. Argument 1: on the thread pool, as the engine splits them.
void soloDecifrature(benchmark::State& stato) {
    Bunch& b = conCinqueElementi();
    struct Pezzi {
        std::string legameSegmento, legameChiave, legameTestata, chiave, testata;
        VistaByte segmento;
    };
    std::vector<Pezzi> pezzi;
    for (const auto& seg : b.segmenti) {
        const std::string hlc = leggiNomeSegmento(seg.nome.substr(4))->hlc;
        Pezzi p{legameSegmento(kIdBunch, hlc), {}, {}, {}, {}, seg.dati};
        const BufferSicuro chiaro = decifra(b.chiave.vista(), seg.dati, p.legameSegmento);
        std::string testo(reinterpret_cast<const char*>(chiaro.data()), chiaro.size());
        const ContenutoSegmento c = leggiSegmento(testo, testo.size());
        const Operazione& op = *c.ops.at(0);
        p.legameChiave = legameChiaveRec(kIdBunch, op.rec);
        p.legameTestata = legameTestataRec(op.rec, op.id);
        p.chiave = op.chiave;
        p.testata = op.testata;
        pezzi.push_back(std::move(p));
    }
    const auto apri = [&](std::size_t i) {
        thread_local Byte chiaro(8192);
        thread_local BufferSicuro chiaveLogin(32);
        const Pezzi& p = pezzi[i];
        decifraIn(b.chiave.vista(), p.segmento, p.legameSegmento,
                  {chiaro.data(), lunghezzaInChiaro(p.segmento)});
        decifraIn(b.chiave.vista(), daBase64Url(p.chiave), p.legameChiave,
                  {chiaveLogin.data(), chiaveLogin.size()});
        const Byte testata = daBase64Url(p.testata);
        decifraIn(chiaveLogin.vista(), testata, p.legameTestata,
                  {chiaro.data(), lunghezzaInChiaro(testata)});
    };
    for (auto _ : stato) {
        if (stato.range(0) == 1) {
            inParalleloSulPool(pezzi.size(), apri);
        } else {
            for (std::size_t i = 0; i < pezzi.size(); ++i)
                apri(i);
        }
    }
    stato.SetItemsProcessed(stato.iterations() * static_cast<std::int64_t>(pezzi.size()));
}
BENCHMARK(soloDecifrature)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Seconds of processor time and of the clock a step takes; the processor's own is the figure
// to compare on a machine shared with other work.
struct Durata {
    double cpu = 0;
    double muro = 0;
};

template <typename F>
Durata durata(F&& passo) {
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    const double c0 = cpu();
    const auto m0 = std::chrono::steady_clock::now();
    passo();
    const std::chrono::duration<double> m = std::chrono::steady_clock::now() - m0;
    return {cpu() - c0, m.count()};
}

// The figures of opening, side by side in one process: one Argon2id derivation at the default
// cost, decrypting and accepting the segments, folding and listing the records, and each of
// the last two as a fraction of the derivation (processor time; _muro for the clock's).
void rapportiConArgon2id(benchmark::State& stato) {
    Bunch& unKiB = daUnKiB();
    Bunch& cinque = conCinqueElementi();
    const Byte sale(kLunghezzaSale, 7);
    Durata argon, accogliere, elencare;
    for (auto _ : stato) {
        stato.PauseTiming();
        auto s = lettore(unKiB);
        auto blocchi = copie(unKiB);
        auto daElencare = lettore(cinque);
        carica(*daElencare, cinque);
        daElencare->elabora();
        stato.ResumeTiming();

        const Durata a = durata([&] {
            benchmark::DoNotOptimize(
                derivaChiave("una frase lunga di parole", sale, kKdfPredefinito));
        });
        std::size_t accolti = 0;
        const Durata b = durata([&] {
            for (auto& blocco : blocchi)
                s->aggiungi(blocco.nome, std::move(blocco.dati));
            accolti = s->elabora().nuovi;
        });
        std::size_t righe = 0;
        const Durata c = durata([&] { righe = daElencare->elenco().size(); });
        if (accolti != kLogin || righe != kLogin) stato.SkipWithError("segmenti o righe mancanti");
        argon = {argon.cpu + a.cpu, argon.muro + a.muro};
        accogliere = {accogliere.cpu + b.cpu, accogliere.muro + b.muro};
        elencare = {elencare.cpu + c.cpu, elencare.muro + c.muro};

        stato.PauseTiming();
        s.reset();
        daElencare.reset();
        stato.ResumeTiming();
    }
    const double n = static_cast<double>(stato.iterations());
    stato.counters["argon2id_ms"] = argon.cpu / n * 1e3;
    stato.counters["accogliere_ms"] = accogliere.cpu / n * 1e3;
    stato.counters["elencare_ms"] = elencare.cpu / n * 1e3;
    stato.counters["accogliere_su_argon2id"] = accogliere.cpu / argon.cpu;
    stato.counters["elencare_su_argon2id"] = elencare.cpu / argon.cpu;
    stato.counters["accogliere_su_argon2id_muro"] = accogliere.muro / argon.muro;
    stato.counters["elencare_su_argon2id_muro"] = elencare.muro / argon.muro;
}
BENCHMARK(rapportiConArgon2id)->Iterations(5)->Unit(benchmark::kMillisecond);

void argon2idPredefinito(benchmark::State& stato) {
    const Byte sale(kLunghezzaSale, 7);
    for (auto _ : stato) {
        benchmark::DoNotOptimize(derivaChiave("una frase lunga di parole", sale, kKdfPredefinito));
    }
}
BENCHMARK(argon2idPredefinito)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrin
