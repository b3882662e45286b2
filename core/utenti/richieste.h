#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/crypto/byte.h"
#include "core/crypto/chiavi.h"
#include "core/crypto/errore.h"

namespace tovrin {

// Asking to join a Bunch. The person who asks makes a request from their own password: their
// identity is derived from it, and the request carries the public halves, the salt and the
// Argon2id cost, signed by the new signing key. It travels as a code that holds no secret; the
// inviter reads it, and checks the fingerprint the requester reads aloud.

// A request that cannot be made or read; the message is the text the user sees.
class ErroreUtenti : public Errore {
  public:
    using Errore::Errore;
    std::string_view nome() const noexcept override { return "ErroreUtenti"; }
};

inline constexpr std::string_view kPrefissoRichiesta = "tovrin-richiesta/1:";
// The longest name, in UTF-16 code units as the page counts them.
inline constexpr std::size_t kNomeMassimo = 60;

// A request, fields in their stored order. Keys, salt and signature as base64url.
struct Richiesta {
    std::string nome;
    std::string sale;  // of the requester's password key, 16 bytes
    std::int64_t ops = 0;
    std::int64_t mem = 0;
    std::string pubBox;    // 32 bytes
    std::string pubFirma;  // 32 bytes
    std::string firma;     // by pubFirma's key over the request's tuple

    // {"nome","sale","ops","mem","pubBox","pubFirma","firma"} in this order.
    nlohmann::ordered_json json() const;
    bool operator==(const Richiesta&) const = default;
};

struct RichiestaCreata {
    Richiesta richiesta;
    std::string codice;    // what the requester sends to the inviter
    std::string impronta;  // improntaChiave(pubFirma): what they read aloud to the inviter
};

// A new request from the name (trimmed) and the password as typed, with a fresh salt. Slow by
// design (one Argon2id derivation): keep it off the application thread. The private keys are
// wiped before returning.
// ErroreUtenti: "Scrivi il tuo nome." (blank name), "Nome troppo lungo (al massimo 60
// caratteri).", and for parameters below kKdfMinimo or above kKdfMassimoInvito "Parametri
// Argon2id non ammessi in una richiesta.".
RichiestaCreata creaRichiesta(std::string_view nome, VistaByte password,
                              ParametriKdf parametri = kKdfPredefinito);

// Whether a value is a request that holds: `nome` a text, not blank, at most kNomeMassimo long;
// `sale` 16 bytes, `pubBox` and `pubFirma` 32 bytes; `ops` and `mem` integers within kKdfMinimo
// and kKdfMassimoInvito; `firma` verifying with `pubFirma` over the tuple. Never raises.
bool richiestaValida(const nlohmann::ordered_json& richiesta);
inline bool richiestaValida(const Richiesta& richiesta) {
    return richiestaValida(richiesta.json());
}

// "tovrin-richiesta/1:" followed by base64url of the request's compact JSON.
std::string codiceRichiesta(const Richiesta& richiesta);

// The request in a code as pasted: white space anywhere (line breaks of a mail, spaces) is
// dropped first. Returns it with its name trimmed.
// ErroreUtenti: "Non è un codice di richiesta di tovrin." (no prefix), "Codice di richiesta
// incompleto o illeggibile." (not base64url of UTF-8 JSON), "Codice di richiesta non valido o
// manomesso (la firma non torna)." (not a valid request).
Richiesta leggiRichiesta(std::string_view codice);

}  // namespace tovrin
