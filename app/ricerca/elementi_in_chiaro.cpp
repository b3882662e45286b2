#include "app/ricerca/elementi_in_chiaro.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bunch/cassaforte.h"
#include "core/crypto/errore.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

// Through a volatile pointer, so the stores are not dropped as dead.
void azzeraTesto(std::string& s) noexcept {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
}

}  // namespace

struct ElementiInChiaro::Stato {
    struct Voce {
        std::string versione;
        std::vector<ElementoInChiaro> elementi;
    };
    // The Bunch the entries came from.
    const Cassaforte* di = nullptr;
    std::unordered_map<std::string, Voce> perRec;

    static void azzeraVoce(Voce& v) noexcept {
        for (auto& e : v.elementi) {
            e.valore.azzera();
            azzeraTesto(e.nota);
        }
        v.elementi.clear();
    }
    void svuota() noexcept {
        for (auto& [rec, v] : perRec)
            azzeraVoce(v);
        perRec.clear();
        di = nullptr;
    }
};

ElementiInChiaro::ElementiInChiaro(Gestore& gestore, Decifra decifra)
    : gestore_(gestore), decifra_(std::move(decifra)), stato_(std::make_shared<Stato>()) {
    gestore_.suChiusura([stato = std::weak_ptr<Stato>(stato_)] {
        if (auto s = stato.lock()) s->svuota();
    });
}

ElementiInChiaro::~ElementiInChiaro() {
    stato_->svuota();
}

void ElementiInChiaro::svuota() noexcept {
    stato_->svuota();
}

std::size_t ElementiInChiaro::quanti() const noexcept {
    return stato_->perRec.size();
}

std::optional<Corpo> ElementiInChiaro::corpoDellaVersione(Cassaforte& cassaforte,
                                                          const VoceElenco& voce) {
    if (!voce.eliminato) return cassaforte.corpo(voce.rec, voce.versione);
    // Newest first: the first write after the deletion in this list is the one it deleted.
    bool dopo = false;
    for (const Versione& v : cassaforte.versioni(voce.rec)) {
        if (v.op == voce.versione) {
            dopo = true;
        } else if (dopo && v.tipo != "elimina") {
            return cassaforte.corpo(voce.rec, v.op);
        }
    }
    return std::nullopt;
}

std::span<const ElementoInChiaro> ElementiInChiaro::elementi(const VoceElenco& voce) {
    Cassaforte* cassaforte = gestore_.aperta();
    Stato& s = *stato_;
    if (cassaforte == nullptr) return {};
    // Every close wipes through the engine; this only guards against a Bunch opened some other
    // way since.
    if (s.di != cassaforte) {
        s.svuota();
        s.di = cassaforte;
    }
    auto [it, nuova] = s.perRec.try_emplace(voce.rec);
    Stato::Voce& v = it->second;
    if (!nuova && v.versione == voce.versione) return v.elementi;

    Stato::azzeraVoce(v);
    v.versione = voce.versione;
    std::optional<Corpo> corpo;
    try {
        corpo = decifra_(*cassaforte, voce);
    } catch (const Errore&) {
        // A body that cannot be decrypted gives the search nothing, once.
    }
    if (!corpo) return v.elementi;
    v.elementi.reserve(corpo->elementi.size());
    for (Elemento& e : corpo->elementi) {
        // The value moves over: it never leaves guarded memory, nor is copied.
        v.elementi.push_back({e.etichetta, std::move(e.valore), e.nota, e.inUso()});
        azzeraTesto(e.nota);
    }
    return v.elementi;
}

}  // namespace tovrin
