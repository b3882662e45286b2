// A join request code is pasted by a person from a mail or a chat: any text must give a request
// or an ErroreUtenti with one of its texts; a request given must hold, and its own code must
// read back the same (or, when the name was trimmed after signing, be refused as altered).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/crypto/codifiche.h"
#include "core/utenti/richieste.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    using namespace tovrin;
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    const std::string_view manomesso =
        "Codice di richiesta non valido o manomesso (la firma non torna).";
    Richiesta r;
    try {
        r = leggiRichiesta(testo);
    } catch (const ErroreUtenti& e) {
        const std::string_view m = e.what();
        if (m != manomesso && m != "Non è un codice di richiesta di tovrin." &&
            m != "Codice di richiesta incompleto o illeggibile.") {
            std::abort();
        }
        return 0;
    }
    if (r.nome.empty() || r.ops < 1 || r.ops > kKdfMassimoInvito.ops || r.mem < kKdfMinimo.mem ||
        r.mem > kKdfMassimoInvito.mem || !b64Valido(r.pubFirma, 32) || !b64Valido(r.sale, 16)) {
        std::abort();
    }
    try {
        if (leggiRichiesta(codiceRichiesta(r)) != r) std::abort();
    } catch (const ErroreUtenti& e) {
        if (e.what() != manomesso) std::abort();
    }
    return 0;
}
