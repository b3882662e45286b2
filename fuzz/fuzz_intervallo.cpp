// The breach service's answer comes from the network: any bytes must give well-formed lines
// only, and reading what they say back must give the same lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/tools/violazioni.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    using namespace tovrin;
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    const auto righe = leggiIntervallo(testo);
    std::string ancora;
    for (const RigaIntervallo& r : righe) {
        if (r.suffisso.size() != 35 ||
            r.suffisso.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
            std::abort();
        }
        if (volteDi(righe, r.suffisso) < r.volte) std::abort();
        ancora += r.suffisso + ":" + std::to_string(r.volte) + "\r\n";
    }
    const auto dinuovo = leggiIntervallo(ancora);
    if (dinuovo.size() != righe.size()) std::abort();
    for (std::size_t i = 0; i < righe.size(); ++i) {
        if (dinuovo[i].suffisso != righe[i].suffisso || dinuovo[i].volte != righe[i].volte)
            std::abort();
    }
    return 0;
}
