#pragma once

// What fuzz_utenti and semi_utenti (the program writing its seeds) share: the Bunch and the
// founder's signing pair, so the founder's entries in the seeds are valid in the target and
// their mutants reach every rule of the verification.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/utenti/verifica.h"

namespace tovrin::fuzz {

inline constexpr const char* kIdBunch = "AAECAwQFBgcICQoLDA0ODw";

inline CoppiaChiavi fondatore() {
    return coppiaFirmaDaSeme(Byte(32, 0x21));
}

// The register as a text: an object from entry key to value, as the header of a map operation
// holds it. A value may carry, in the extra field "~o", the segments it was read from as
// [[name, signing key or null, [epochs…]], …]; fields outside an entry's tuple are not signed,
// so the field leaves the signatures alone.
inline std::vector<VoceRaccolta> vociDi(const nlohmann::ordered_json& registro) {
    std::vector<VoceRaccolta> voci;
    if (!registro.is_object()) return voci;
    for (const auto& [chiave, valore] : registro.items()) {
        VoceRaccolta v{chiave, valore, {}};
        const auto o = valore.is_object() ? valore.find("~o") : valore.end();
        if (o != valore.end() && o->is_array()) {
            for (const auto& origine : *o) {
                if (!origine.is_array() || origine.size() != 3 || !origine[0].is_string() ||
                    !origine[2].is_array()) {
                    continue;
                }
                OrigineVoce ov{origine[0].get<std::string>(), std::nullopt, {}};
                if (origine[1].is_string()) ov.chiaveFirma = origine[1].get<std::string>();
                for (const auto& e : origine[2]) {
                    if (e.is_number_unsigned()) ov.epoche.push_back(e.get<std::uint64_t>());
                }
                v.origini.push_back(std::move(ov));
            }
        }
        voci.push_back(std::move(v));
    }
    return voci;
}

}  // namespace tovrin::fuzz
