/*
 * Parses bytes that anyone may have written as JSON and rebuilds the tombstone record from a fixed
 * list of fields in a fixed order, so keys outside that list never reach the caller.
 */
#include "replication/places/lapide.h"

#include "core/bunch/lettura_json.h"

namespace tovrin {

std::optional<nlohmann::ordered_json> leggiLapide(VistaByte dati) {
    using Json = nlohmann::ordered_json;
    // Anyone may have written it: nesting is bounded by the reader, not by the stack.
    const Json v = leggiJsonOScarto(dati);
    if (!v.is_object()) return std::nullopt;
    // Gives a pointer into v only for a field that is present and is a string, so a number or
    // object under a required name counts as missing; every later check and copy goes through it.
    const auto testo = [&](const char* campo) -> const Json* {
        auto it = v.find(campo);
        return it != v.end() && it->is_string() ? &*it : nullptr;
    };
    const Json* formato = testo("formato");
    if (formato == nullptr || *formato != kFormatoLapide || !testo("bunch") || !testo("prova") ||
        !testo("quando")) {
        return std::nullopt;
    }
    Json r = Json::object();
    r["formato"] = *formato;
    r["bunch"] = *testo("bunch");
    for (const char* campo : {"etichetta", "quando", "dispositivo", "nomeDispositivo"}) {
        const Json* t = testo(campo);
        r[campo] = t ? *t : Json("");
    }
    if (auto t = v.find("testata"); t != v.end() && t->is_object()) r["testata"] = *t;
    r["prova"] = *testo("prova");
    for (const char* campo : {"firma", "chiaveFirma"}) {
        if (const Json* t = testo(campo)) r[campo] = *t;
    }
    return r;
}

}  // namespace tovrin
