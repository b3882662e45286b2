// An export or an old archive comes from anywhere: any text must give entries and errors,
// never a crash, and every entry a code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/io/leggi_esportazione.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    const tovrin::Lettura l = tovrin::leggiEsportazione(testo);
    for (const tovrin::Voce& v : l.voci)
        if (v.codice.empty()) std::abort();
    return 0;
}
