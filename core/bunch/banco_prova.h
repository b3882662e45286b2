#pragma once

// A bench for the segment store's tests: one Bunch key, devices with their own stores and a
// clock moved by hand, and helpers to write logins and to craft segments from raw texts.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bunch/legami.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/bunch/segmenti.h"
#include "core/bunch/segmento.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/logins/tempo.h"

namespace tovrin::test {

inline constexpr std::int64_t kInizio = 1764411330123;
inline constexpr const char* kIdBunch = "AAECAwQFBgcICQoLDA0ODw";

// Rules a test sets by hand: who the opener is, which keys belong to whom, and a policy
// computed from the accepted state.
class RegoleProva : public RegoleAccesso {
  public:
    using RegoleAccesso::RegoleAccesso;

    bool fondatore = true;
    bool utentiNoti = false;
    std::map<std::string, std::string> utenti;  // public key to user id
    std::function<std::optional<std::string>(std::string_view, Segmenti&)> daChiave;
    std::function<bool(Segmenti&)> attivi;
    const BufferSicuro* scrittura = nullptr;
    std::function<Politica(Segmenti&)> calcolaPolitica;
    int registriCambiati = 0;

    bool apertaDalFondatore() const override { return fondatore; }
    bool conUtenti() const override { return utentiNoti; }
    std::optional<std::string> utenteDaChiave(std::string_view chiave, Segmenti& s) override {
        if (const auto it = utenti.find(std::string(chiave)); it != utenti.end()) {
            return it->second;
        }
        if (daChiave) {
            if (auto u = daChiave(chiave, s)) return u;
        }
        return RegoleAccesso::utenteDaChiave(chiave, s);
    }
    VistaByte chiaveScrittura(const Anello& anello, Segmenti& s) override {
        return scrittura ? VistaByte(*scrittura) : RegoleAccesso::chiaveScrittura(anello, s);
    }
    bool utentiAttivi(Segmenti& s) override { return attivi && attivi(s); }
    Politica politica(Segmenti& s) override {
        return calcolaPolitica ? calcolaPolitica(s) : Politica{};
    }
    void registroCambiato() override { ++registriCambiati; }
};

struct Firma {
    CoppiaChiavi coppia;
    std::string pubblica;
};

inline Firma firmaDaSeme(std::uint8_t seme) {
    Firma f{coppiaFirmaDaSeme(Byte(32, seme)), {}};
    f.pubblica = aBase64Url(f.coppia.pubblica);
    return f;
}

inline std::string nomeDi(const BloccoNominato& b) {
    return b.nome.substr(b.nome.find('/') + 1);
}

class Banco {
  public:
    explicit Banco(std::string radice = {})
        : chiave_(BufferSicuro::casuale(32)), regoleBase_(std::move(radice)) {}

    std::int64_t adesso = kInizio;
    const BufferSicuro& chiave() const { return chiave_; }

    // A store of this Bunch on a device, with the Bunch key in its ring.
    std::unique_ptr<Segmenti> dispositivo(std::string id, RegoleAccesso* regole = nullptr) {
        auto s =
            std::make_unique<Segmenti>(kIdBunch, Orologio(std::move(id), [this] { return adesso; }),
                                       regole ? *regole : regoleBase_);
        s->anello().aggiungi(0, chiave_, true);
        return s;
    }

    // A segment holding exactly this plaintext, named by the clock given.
    BloccoNominato daTesto(std::string_view hlc, std::string_view testo,
                           const BufferSicuro* chiave = nullptr) const {
        return cifraSegmento(chiave ? *chiave : chiave_, kIdBunch, hlc, testo);
    }

  private:
    BufferSicuro chiave_;
    RegoleAccesso regoleBase_;
};

inline Testata testataCon(std::string_view descrizione, std::string_view codice,
                          std::string_view ora = "2025-11-29T10:15:30.123Z") {
    Testata t = nuovaTestata(ora);
    t.attributo("descrizione").v = descrizione;
    t.codice = codice;
    return t;
}

inline Corpo corpoCon(std::string_view password) {
    Corpo c;
    c.elementi.push_back(
        nuovoElemento("password", BufferSicuro::daTesto(password), "2025-11-29T10:15:30.123Z"));
    return c;
}

// Saves one version as the engine would: prepare, write a segment, take it back.
inline std::pair<std::string, BloccoNominato> salva(Segmenti& s, std::optional<std::string> rec,
                                                    std::string_view descrizione,
                                                    std::string_view codice = "1",
                                                    std::vector<std::string> unisce = {}) {
    Operazione op =
        s.preparaOp(rec, testataCon(descrizione, codice), corpoCon("segreta"), std::move(unisce));
    std::string r = op.rec;
    BloccoNominato b = s.preparaSegmento({std::move(op)});
    s.accogliProprio(b);
    return {std::move(r), std::move(b)};
}

inline BloccoNominato scrivi(Segmenti& s, std::vector<Operazione> ops,
                             const Firmatario* firmatario = nullptr) {
    BloccoNominato b = s.preparaSegmento(ops, firmatario);
    s.accogliProprio(b);
    return b;
}

inline void porta(Segmenti& s, const BloccoNominato& b) {
    s.aggiungi(nomeDi(b), b.dati);
}

}  // namespace tovrin::test
