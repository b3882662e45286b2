// Drive's answers and pasted links come from outside: any bytes must read as some value or
// nothing, and what is read keeps the shape the places rely on.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "replication/drive/protocollo_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    using namespace tovrin;
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    if (const auto id = idDriveDaTesto(testo)) {
        const bool sano =
            id->size() >= 10 && std::all_of(id->begin(), id->end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
            });
        if (!sano) std::abort();
    }
    if (const auto s = leggiSegnale(testo)) {
        const auto riletto = leggiSegnale(testoSegnale(*s));
        if (!riletto || riletto->tag != s->tag || riletto->scade != s->scade) std::abort();
    }
    leggiMetadati(testo);
    for (const auto& r : leggiRevisioni(testo)) {
        if (r.id.empty()) std::abort();
    }
    for (const auto& v : leggiPagina(testo).voci) {
        if (v.id.empty()) std::abort();
    }
    leggiId(testo);
    erroreDaStato(static_cast<int>(n % 600), testo);
    return 0;
}
