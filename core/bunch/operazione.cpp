/*
 * Checks, reads and writes the JSON form of one segment operation. operazioneValida must accept an
 * object before leggiOperazione reads it, because the reader looks fields up without checking that
 * they exist or have the right type. operazioneInJson writes the known fields back in one fixed
 * order, so a checked operation that is read and written again keeps the stored order. Unknown
 * fields are not carried over, and an empty unisce is not written back.
 */
#include "core/bunch/operazione.h"

#include "core/bunch/nomi_blocchi.h"

namespace tovrin {

using Json = nlohmann::ordered_json;

namespace {

// Returns a pointer to the member named nome, or nullptr when it is absent, so the checks can tell
// a missing field from one of the wrong type.
const Json* campo(const Json& oggetto, const char* nome) {
    const auto it = oggetto.find(nome);
    return it == oggetto.end() ? nullptr : &*it;
}

bool testo(const Json* v) {
    return v != nullptr && v->is_string();
}

// Moves out the text of a member that must exist and be a string. The result refers into oggetto,
// so it is usable only while oggetto lives, and it leaves that member's text moved-from.
std::string&& estrai(Json& oggetto, const char* nome) {
    return std::move(oggetto.find(nome)->get_ref<std::string&>());
}

}  // namespace

bool operazioneValida(const Json& op) {
    if (!op.is_object()) return false;
    if (!testo(campo(op, "id")) || !testo(campo(op, "rec")) || !testo(campo(op, "hlc"))) {
        return false;
    }
    // Versions are ordered by their clock as text: any other text would sort above every
    // later save and keep its record current for ever.
    if (!hlcValido(campo(op, "hlc")->get_ref<const std::string&>())) return false;
    const Json* base = campo(op, "base");
    // base must be present, either as null for a first version or as text. A missing base fails
    // the check, unlike unisce, which is optional.
    if (base == nullptr || !(base->is_null() || base->is_string())) return false;
    const Json* tipo = campo(op, "tipo");
    if (!testo(tipo)) return false;
    const auto& t = tipo->get_ref<const std::string&>();
    // Only these two kinds pass. chiave is required for both, while testata and corpo are required
    // only for writes.
    if (t != "scrivi" && t != "elimina") return false;
    if (!testo(campo(op, "chiave"))) return false;
    if (t == "scrivi" && (!testo(campo(op, "testata")) || !testo(campo(op, "corpo")))) {
        return false;
    }
    // unisce may be absent, but when present it must be an array whose entries are all strings; an
    // empty array passes.
    if (const Json* unisce = campo(op, "unisce")) {
        if (!unisce->is_array()) return false;
        for (const auto& u : *unisce) {
            if (!u.is_string()) return false;
        }
    }
    return true;
}

// Precondition: op has passed operazioneValida. Every find here is dereferenced unchecked, and
// get_ref throws on a wrong type.
Operazione leggiOperazione(Json&& op) {
    Operazione o;
    o.id = estrai(op, "id");
    o.rec = estrai(op, "rec");
    o.hlc = estrai(op, "hlc");
    // A null base leaves o.base empty, which marks a first version.
    if (Json& base = *op.find("base"); base.is_string()) {
        o.base = std::move(base.get_ref<std::string&>());
    }
    // campo returns a const pointer; the const_cast is what allows moving the strings out of op,
    // which the caller handed over as an rvalue.
    if (Json* unisce = const_cast<Json*>(campo(op, "unisce"))) {
        o.unisce.reserve(unisce->size());
        for (auto& u : *unisce)
            o.unisce.push_back(std::move(u.get_ref<std::string&>()));
    }
    // tipo is only compared, never moved, since just the flag is stored and tipo() rebuilds the
    // text when writing.
    o.elimina = op.find("tipo")->get_ref<const std::string&>() == "elimina";
    o.chiave = estrai(op, "chiave");
    // A delete has no testata or corpo, so both stay empty.
    if (!o.elimina) {
        o.testata = estrai(op, "testata");
        o.corpo = estrai(op, "corpo");
    }
    // buste and acl are taken whole as JSON when present. When absent they stay null, which
    // operazioneInJson reads as not set.
    if (const auto it = op.find("buste"); it != op.end()) o.buste = std::move(*it);
    if (const auto it = op.find("acl"); it != op.end()) o.acl = std::move(*it);
    return o;
}

Json operazioneInJson(const Operazione& o) {
    Json j = Json::object();
    j["id"] = o.id;
    j["rec"] = o.rec;
    j["hlc"] = o.hlc;
    // base is always written, as null when there is none, because operazioneValida rejects an
    // operation without it.
    j["base"] = o.base ? Json(*o.base) : Json(nullptr);
    // An empty unisce is left out; reading the result back gives the same empty vector either way.
    if (!o.unisce.empty()) j["unisce"] = o.unisce;
    j["tipo"] = o.tipo();
    j["chiave"] = o.chiave;
    if (!o.buste.is_null()) j["buste"] = o.buste;
    if (!o.acl.is_null()) j["acl"] = o.acl;
    if (!o.elimina) {
        j["testata"] = o.testata;
        j["corpo"] = o.corpo;
    }
    return j;
}

}  // namespace tovrin
