#include "app/ricerca/elementi_in_chiaro.h"

#include <cstdint>
#include <cstring>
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
void azzeraByte(char* p, std::size_t n) noexcept {
    volatile char* v = p;
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 0;
}

void azzeraTesto(std::string& s) noexcept {
    azzeraByte(s.data(), s.size());
}

}  // namespace

struct ElementiInChiaro::Stato {
    // Values lie end to end in a few large guarded blocks: one guarded allocation per value
    // would use up the process's memory mappings long before ten thousand logins.
    static constexpr std::size_t kBlocco = 256 * 1024;

    struct Voce {
        std::string versione;
        std::vector<ElementoInChiaro> elementi;
    };
    // The Bunch the entries came from.
    const Cassaforte* di = nullptr;
    std::unordered_map<std::string, Voce> perRec;
    std::vector<BufferSicuro> blocchi;
    std::uint8_t* cima = nullptr;  // where the block being filled is free
    std::size_t libero = 0;

    VistaSegreta conserva(std::string_view valore) {
        if (valore.empty()) return {};
        std::uint8_t* dove = nullptr;
        if (valore.size() > kBlocco / 4) {
            // A block of its own; the one being filled stays so.
            blocchi.emplace_back(valore.size());
            dove = blocchi.back().data();
        } else {
            if (libero < valore.size()) {
                blocchi.emplace_back(kBlocco);
                cima = blocchi.back().data();
                libero = kBlocco;
            }
            dove = cima;
            cima += valore.size();
            libero -= valore.size();
        }
        std::memcpy(dove, valore.data(), valore.size());
        return VistaSegreta(std::string_view(reinterpret_cast<const char*>(dove), valore.size()));
    }

    // Its bytes in the blocks are wiped where they lie; the room is not used again until the
    // whole cache goes (new versions are few while a Bunch stays open).
    static void azzeraVoce(Voce& v) noexcept {
        for (auto& e : v.elementi) {
            const std::string_view t = e.valore.testo();
            azzeraByte(const_cast<char*>(t.data()), t.size());
            azzeraTesto(e.nota);
        }
        v.elementi.clear();
    }
    void svuota() noexcept {
        for (auto& [rec, v] : perRec)
            azzeraVoce(v);
        perRec.clear();
        blocchi.clear();  // each block wiped as it is freed
        cima = nullptr;
        libero = 0;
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
        // From guarded memory to guarded memory; the body's own buffers are wiped as it goes.
        v.elementi.push_back({e.etichetta, s.conserva(e.valore.testo()), e.nota, e.inUso()});
        azzeraTesto(e.nota);
    }
    return v.elementi;
}

}  // namespace tovrin
