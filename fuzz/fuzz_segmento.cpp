// A decrypted segment says whatever a writer holding the Bunch key chose: any text must be
// read without a crash and as nlohmann reads it (refused where nlohmann refuses it, the same
// contents where it takes it), every operation kept must pass the operation check, and an
// accepted segment must fold and list. The same bytes go to the login header reader too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/bunch/identificativi.h"
#include "core/bunch/lettura_json.h"
#include "core/bunch/segmento.h"
#include "core/bunch/testata_login.h"
#include "core/crypto/errore.h"
#include "core/logins/login.h"
#include "fuzz/segmento_fuzz.h"

namespace {

using namespace tovrin;
using Json = nlohmann::ordered_json;

std::size_t profondita(const Json& v) {
    std::size_t p = 0;
    if (v.is_structured()) {
        for (const auto& figlio : v)
            p = std::max(p, profondita(figlio));
        ++p;
    }
    return p;
}

// Where the reader refuses what nlohmann takes: nesting near kProfonditaJson (counted from
// the value a reading starts at).
bool rifiutoAmmesso(const Json& v) {
    return profondita(v) >= kProfonditaJson - 1;
}

void verifica(bool condizione) {
    if (!condizione) std::abort();
}

template <typename F>
auto oNiente(F&& leggi) -> std::optional<decltype(leggi())> {
    try {
        return leggi();
    } catch (const Errore&) {
        return std::nullopt;
    }
}

// Accepted where the reference accepts, refused where it refuses.
template <typename T>
void comeRiferimento(const std::optional<T>& letto, const std::optional<Json>& valore) {
    if (!valore) {
        verifica(!letto);
    } else if (!letto) {
        verifica(rifiutoAmmesso(*valore));
    }
}

void stessoContenuto(const ContenutoSegmento& a, const ContenutoSegmento& b) {
    verifica(a.valido == b.valido && a.firmato == b.firmato && a.chiave == b.chiave &&
             a.firma == b.firma && a.ops.size() == b.ops.size());
    for (std::size_t i = 0; i < a.ops.size(); ++i) {
        verifica(a.ops[i].has_value() == b.ops[i].has_value());
        if (a.ops[i]) verifica(operazioneInJson(*a.ops[i]) == operazioneInJson(*b.ops[i]));
    }
}

// The segment accepted into a replica, its records folded, listed and read.
void piega(std::string_view testo) {
    static const std::string hlc = fuzz::hlcSegmento();
    fuzz::Lettore lettore;
    Segmenti& s = lettore.segmenti;
    BloccoNominato blocco = cifraSegmento(lettore.chiave, fuzz::kIdBunch, hlc, testo);
    s.aggiungi(std::string_view(blocco.nome).substr(4), std::move(blocco.dati));
    s.elabora();
    for (const auto& rec : s.records()) {
        s.versioni(rec);
        if (const auto nome = nomeMappa(rec)) {
            oNiente([&] { return s.mappa(*nome); });
            continue;
        }
        oNiente([&] { return s.testataLogin(rec); });
        oNiente([&] { return s.corpo(rec); });
        oNiente([&] { return s.storiaAttributo(rec, "descrizione"); });
    }
    s.elenco();
    s.elenco(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    std::optional<Json> valore;
    try {
        valore = Json::parse(testo);
    } catch (const Json::exception&) {
    }

    const auto json = oNiente([&] { return leggiJson(testo); });
    comeRiferimento(json, valore);
    if (json) verifica(json->dump() == valore->dump());

    const auto segmento = oNiente([&] { return leggiSegmento(testo); });
    comeRiferimento(segmento, valore);
    if (segmento) {
        stessoContenuto(*segmento, leggiSegmentoDaValore(*valore));
        for (const auto& op : segmento->ops) {
            if (op) verifica(operazioneValida(operazioneInJson(*op)));
        }
    }

    // A header: a simple one only from JSON, and the same as the general reading gives.
    const auto testata = oNiente([&] { return testataSemplice(testo); });
    if (!testata) {
        if (valore) verifica(rifiutoAmmesso(*valore));
    } else if (*testata) {
        verifica(valore.has_value());
        verifica(**testata == normalizzaTestata(*valore, Json(), "2025-01-01T00:00:00.000Z"));
    }

    if (segmento && segmento->valido) piega(testo);
    return 0;
}
