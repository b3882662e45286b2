#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/bunch/luogo.h"
#include "core/crypto/byte.h"

namespace tovrin {

// The folders whose blocks are listed and copied between replicas. The header, the replica's
// identity and a tombstone belong to none: the header is compared on its own, the other two
// never leave their replica.
inline constexpr std::array<std::string_view, 7> kFamiglieBlocchi = {"seg", "dep", "in", "acc",
                                                                     "ins", "ric", "rec"};

// The fingerprint a block's data must have, read from its name inside a family; nothing for a
// family outside the list or a name outside its family's pattern (such a block is never copied).
std::optional<std::string> improntaInFamiglia(std::string_view famiglia, std::string_view nome);
// The same from a path "family/name".
std::optional<std::string> improntaPercorso(std::string_view percorso);
// Whether a block may travel between replicas: its path has a fingerprint by the rule above and
// its data has that fingerprint. A damaged copy must never become a replica's first occurrence.
bool bloccoSano(std::string_view percorso, VistaByte dati);

// Two headers are the same Bunch in the same state when these texts are equal: the compact
// array of formato, id, kdf.alg, kdf.ops, kdf.mem, kdf.sale and chiave. The label and the
// creation time do not count.
std::string chiaveTestata(const nlohmann::ordered_json& testata);
bool stessaTestata(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);
// Whether a header read from a place (any JSON, or none) is the one of Bunch idBunch.
bool testataDelBunch(const nlohmann::ordered_json& testata, std::string_view idBunch);
// A header block as JSON, read with the nesting limit; discarded when it is not a JSON object.
nlohmann::ordered_json testataDaByte(VistaByte dati);
// The check that keeps a place to the Bunch of `testata` (Luogo::impostaControlloTestata): a
// header that is not an object with the same header key raises ErroreTestataAltrui.
Luogo::ControlloTestata controlloDellaTestata(nlohmann::ordered_json testata);

}  // namespace tovrin
