// A 2FA address comes from outside (pasted, imported, scanned): any bytes must give a seed or
// nothing, and a seed given must make a code of the digits it asks for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/logins/totp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    using namespace tovrin;
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    const auto p = leggiOtpauth(testo);
    // The label rule takes the same text as a value, under a 2FA label.
    const auto q = totpDiElemento("totp", testo);
    for (const auto* parametri : {&p, &q}) {
        if (!*parametri) continue;
        const ParametriTotp& t = **parametri;
        if (t.segreto.size() < 10 || t.cifre < 6 || t.cifre > 8 || t.periodo < 1 ||
            t.periodo > 300) {
            std::abort();
        }
        const CodiceTotp c = codiceAttuale(t, 1111111109000);
        if (c.codice.size() != static_cast<std::size_t>(t.cifre) || c.secondiRimasti < 1 ||
            c.secondiRimasti > t.periodo) {
            std::abort();
        }
    }
    return 0;
}
