#include "replication/places/lapide.h"

#include "core/crypto/codifiche.h"

namespace tovrin {

std::optional<nlohmann::ordered_json> leggiLapide(VistaByte dati) {
    using Json = nlohmann::ordered_json;
    Json v;
    try {
        v = Json::parse(byteInTesto(dati));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!v.is_object()) return std::nullopt;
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
