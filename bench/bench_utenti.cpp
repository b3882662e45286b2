// The users state of a Bunch shared by 50 people, from a register of 500 entries: what an
// opening computes once, and again whenever the register or the key ring changes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/crypto/chiavi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/crypto/impronte.h"
#include "core/utenti/registro.h"
#include "core/utenti/richieste.h"
#include "core/utenti/verifica.h"

namespace tovrin {
namespace {

constexpr const char* kBunch = "AAECAwQFBgcICQoLDA0ODw";

struct Persona {
    Richiesta richiesta;
    Identita identita;
    FirmatarioVoce firmatario(std::string id) const {
        return {std::move(id), richiesta.pubFirma, identita.firma.privata};
    }
};

Persona persona(int n) {
    const std::string password = "la parola di " + std::to_string(n);
    RichiestaCreata r =
        creaRichiesta("Persona " + std::to_string(n), testoInByte(password), kKdfMinimo);
    const BufferSicuro kek = derivaChiave(password, daBase64Url(r.richiesta.sale), kKdfMinimo);
    return {std::move(r.richiesta), identitaDaKek(kek)};
}

std::string ora(int n) {
    char testo[32];
    std::snprintf(testo, sizeof testo, "2025-03-%02dT%02d:%02d:00.000Z", 1 + n / 1440, n / 60 % 24,
                  n % 60);
    return testo;
}

struct Bunch {
    std::vector<VoceRaccolta> voci;
    std::string radice;
};

// Five administrators let in by the founder, ten inviters let in by them, 35 users let in by
// the inviters; then permissions change over and over (each change a new entry by an
// administrator), until with three removals, two leavings and the list from before users the
// register holds 500 entries. Each entry was read from one or two signed segments.
Bunch bunch() {
    constexpr int kUtenti = 50;
    constexpr int kVoci = 500;
    const Persona fondatore = persona(-1);
    std::vector<Persona> persone;
    for (int i = 0; i < kUtenti; ++i)
        persone.push_back(persona(i));
    std::vector<std::string> id;
    for (const Persona& p : persone)
        id.push_back(idUtenteDi(p.richiesta.pubFirma));
    const FirmatarioVoce f = fondatore.firmatario("fondatore");
    const auto firmatario = [&](int i) { return persone[i].firmatario(id[i]); };
    const auto da = [&](int i) { return i < 5 ? -1 : i < 15 ? i % 5 : 5 + i % 10; };

    Bunch b;
    b.radice = fondatore.richiesta.pubFirma;
    int t = 0;
    const auto metti = [&](VoceUtenti v, const std::string& chiave, int segmento) {
        std::vector<OrigineVoce> origini{{"s" + std::to_string(segmento), chiave, {0}}};
        if (segmento % 3 == 0) origini.push_back({"s" + std::to_string(segmento + 1), chiave, {0}});
        b.voci.push_back({std::move(v.chiave), std::move(v.valore), std::move(origini)});
    };
    metti(voceFondatore(kBunch, ora(t++), "Fondatore", fondatore.richiesta.pubBox, f), b.radice, 0);
    metti(vocePrima(kBunch, ora(t++), {"p1", "p2", "p3"}, f), b.radice, 0);
    std::vector<std::string> impronte(kUtenti);
    for (int i = 0; i < kUtenti; ++i) {
        const Permessi p{i < 15, i < 5};
        const int chi = da(i);
        const FirmatarioVoce firma = chi < 0 ? f : firmatario(chi);
        VoceUtenti v = voceUtente(kBunch, ora(t++), persone[i].richiesta, p, firma);
        impronte[i] = improntaVoce(v.valore["controfirma"].get<std::string>());
        metti(std::move(v), firma.chiave, 10 + chi);
    }
    const int cambi = kVoci - static_cast<int>(b.voci.size()) - 5;
    for (int k = 0; k < cambi; ++k) {
        const int i = 15 + k % 35;
        const int amministratore = k % 5;
        metti(voceUtente(kBunch, ora(t++), persone[i].richiesta, {k % 2 == 0, false},
                         firmatario(amministratore)),
              persone[amministratore].richiesta.pubFirma, 100 + k);
    }
    for (int k = 0; k < 3; ++k) {
        const int tolto = 5 + k;  // an inviter: the entries they countersigned stay
        std::vector<std::string> tenute;
        for (int i = 15; i < kUtenti; ++i) {
            if (da(i) == tolto) tenute.push_back(impronte[i]);
        }
        VoceUtenti v = voceRevoca(kBunch, ora(t++), id[tolto], 1 + k, {"s" + std::to_string(tolto)},
                                  std::move(tenute), firmatario(0));
        b.voci.push_back({std::move(v.chiave),
                          std::move(v.valore),
                          {{"r" + std::to_string(k),
                            persone[0].richiesta.pubFirma,
                            {static_cast<std::uint64_t>(1 + k)}}}});
    }
    for (int k = 0; k < 2; ++k) {
        const int uscente = 40 + k;
        metti(voceUscita(kBunch, ora(t++), {"u" + std::to_string(k)}, firmatario(uscente)),
              persone[uscente].richiesta.pubFirma, 1000 + k);
    }
    return b;
}

void verificaUtenti50(benchmark::State& stato) {
    const Bunch b = bunch();
    const StatoUtenti s = verificaUtenti(kBunch, b.voci, b.radice);
    if (b.voci.size() != 500 || s.utenti.size() != 51 || s.revoche.size() != 3 ||
        s.uscite.size() != 2) {
        stato.SkipWithError("the register is not the one described");
        return;
    }
    for (auto _ : stato)
        benchmark::DoNotOptimize(verificaUtenti(kBunch, b.voci, b.radice));
}
BENCHMARK(verificaUtenti50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrin
