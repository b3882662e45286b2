/*
 * Converts a place reference to the JSON object stored in a replica record and back. Writing
 * leaves out absent optional fields; reading rejects anything that is not an object, or that lacks
 * a text "tipo" or "rif".
 */
#include "replication/places/riferimento_luogo.h"

namespace tovrin {

nlohmann::ordered_json riferimentoInJson(const RiferimentoLuogo& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["tipo"] = r.tipo;
    j["descrizione"] = r.descrizione;
    j["rif"] = r.rif;
    if (r.formato) j["formato"] = *r.formato;
    if (r.account) j["account"] = *r.account;
    return j;
}

std::optional<RiferimentoLuogo> riferimentoDaJson(const nlohmann::ordered_json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto testo = [&](const char* campo) -> std::optional<std::string> {
        auto it = j.find(campo);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto tipo = testo("tipo");
    auto rif = testo("rif");
    if (!tipo || !rif) return std::nullopt;
    // A missing or non-text description falls back to rif, so {"tipo":"disco","rif":"/a/b"} reads
    // back with descrizione "/a/b".
    return RiferimentoLuogo{*tipo, testo("descrizione").value_or(*rif), *rif, testo("formato"),
                            testo("account")};
}

}  // namespace tovrin
