#pragma once

// People and registers for the tests of users: each person has the identity of their own
// password, as the program makes it (at the floor parameters, so quick), and a register
// gathers entries with the segments they were read from.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/chiavi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "core/utenti/registro.h"
#include "core/utenti/richieste.h"
#include "core/utenti/verifica.h"

namespace tovrin::test {

using Json = nlohmann::ordered_json;

inline constexpr const char* kBunch = "AAECAwQFBgcICQoLDA0ODw";

// A time that sorts as its number: ora(7) is "2025-03-01T10:00:07.000Z".
inline std::string ora(int secondi) {
    char testo[32];
    std::snprintf(testo, sizeof testo, "2025-03-01T10:%02d:%02d.000Z", secondi / 60 % 60,
                  secondi % 60);
    return testo;
}

struct Persona {
    std::string nome;
    std::string id;  // "fondatore" for the founder
    Richiesta richiesta;
    Identita identita;

    const std::string& chiave() const { return richiesta.pubFirma; }
    FirmatarioVoce firmatario() const { return {id, richiesta.pubFirma, identita.firma.privata}; }
};

inline Persona persona(std::string nome, bool fondatore = false) {
    const std::string password = "la parola di " + nome;
    RichiestaCreata r = creaRichiesta(nome, testoInByte(password), kKdfMinimo);
    const BufferSicuro kek = derivaChiave(password, daBase64Url(r.richiesta.sale), kKdfMinimo);
    std::string id = fondatore ? "fondatore" : idUtenteDi(r.richiesta.pubFirma);
    return {std::move(nome), std::move(id), std::move(r.richiesta), identitaDaKek(kek)};
}

// Signs a value again after a test changed it, over the tuple of its kind written out here as
// the format has it: what a forger holding the key, or a careless writer, would produce.
inline void firmaDiNuovo(Json& v, const Persona& chi) {
    const auto tupla = [&](std::initializer_list<const char*> campi, const char* tag) {
        Json t = Json::array({tag, kBunch});
        for (const char* c : campi)
            t.push_back(v.at(c));
        return testoTupla(t);
    };
    const VistaByte privata = chi.identita.firma.privata;
    if (!v.contains("tipo")) {
        const Json t = Json::array({"tovrin-utente/1", kBunch, v.at("id"), v.value("nome", ""),
                                    true, v.at("pubFirma"), v.at("pubBox")});
        v["firmaVoce"] = firmaTesto(privata, testoTupla(t));
    } else if (v["tipo"] == "utente") {
        v["controfirma"] = firmaTesto(
            privata, tupla({"t", "id", "nome", "pubFirma", "pubBox", "sale", "ops", "mem",
                            "firmaRichiesta", "invita", "amministra", "da", "chiaveDa"},
                           "tovrin-utente/2"));
    } else if (v["tipo"] == "revoca") {
        v["firma"] = firmaTesto(
            privata,
            tupla({"t", "id", "epoca", "segmenti", "voci", "da", "chiaveDa"}, "tovrin-revoca/1"));
    } else if (v["tipo"] == "uscita") {
        v["firma"] =
            firmaTesto(privata, tupla({"t", "id", "chiave", "segmenti"}, "tovrin-uscita/1"));
    } else {
        v["firma"] = firmaTesto(privata, tupla({"t", "chiave", "segmenti"}, "tovrin-prima/1"));
    }
}

// A request as JSON, signed again over its tuple after a test changed it.
inline Json richiestaFirmata(Json r, const Persona& chi) {
    const Json t = Json::array({"tovrin-richiesta/1", r.at("nome"), r.at("sale"), r.at("ops"),
                                r.at("mem"), r.at("pubBox"), r.at("pubFirma")});
    r["firma"] = firmaTesto(chi.identita.firma.privata, testoTupla(t));
    return r;
}

// A segment the entry was read from: signed by `chi` (unsigned without), decrypted with a key
// trusted for the given epochs.
inline OrigineVoce in(std::string segmento, const Persona* chi = nullptr,
                      std::vector<std::uint64_t> epoche = {0}) {
    return {std::move(segmento), chi ? std::optional<std::string>(chi->chiave()) : std::nullopt,
            std::move(epoche)};
}

class Registro {
  public:
    explicit Registro(const Persona& fondatore) : fondatore_(fondatore) {
        aggiungi(voceFondatore(kBunch, ora(0), fondatore.nome, fondatore.richiesta.pubBox,
                               fondatore.firmatario()));
    }

    VoceRaccolta& aggiungi(VoceUtenti v, std::vector<OrigineVoce> origini = {}) {
        voci.push_back({std::move(v.chiave), std::move(v.valore), std::move(origini)});
        return voci.back();
    }
    // `chi` let in by `da` at time t; the entry's fingerprint.
    std::string entra(const Persona& chi, const Persona& da, int t, Permessi permessi,
                      std::vector<OrigineVoce> origini = {}) {
        const VoceRaccolta& v =
            aggiungi(voceUtente(kBunch, ora(t), chi.richiesta, permessi, da.firmatario()), origini);
        return improntaVoce(v.valore["controfirma"].get<std::string>());
    }

    StatoUtenti stato() const { return verificaUtenti(kBunch, voci, fondatore_.chiave()); }

    std::vector<VoceRaccolta> voci;

  private:
    const Persona& fondatore_;
};

inline const Utente* utente(const StatoUtenti& s, std::string_view id) {
    for (const Utente& u : s.utenti) {
        if (u.id == id) return &u;
    }
    return nullptr;
}

inline std::set<std::string> presenti(const StatoUtenti& s) {
    std::set<std::string> ids;
    for (const Utente& u : s.utenti)
        ids.insert(u.id);
    return ids;
}

inline std::set<std::string> revocati(const StatoUtenti& s) {
    std::set<std::string> ids;
    for (const Utente& u : s.utenti) {
        if (u.revocato) ids.insert(u.id);
    }
    return ids;
}

inline constexpr Permessi kNessuno{false, false};
inline constexpr Permessi kInvita{true, false};
inline constexpr Permessi kAmministra{true, true};

}  // namespace tovrin::test
