/*
 * Keeps the device's settings as one insertion-ordered JSON object, checked against a table that
 * gives each known key its allowed values and default. The constructor lays out every default in
 * table order. daTesto spreads a stored text over those defaults and silently skips known keys
 * with bad values. imposta and aggiorna instead refuse bad values with an Errore, working on a
 * copy so a refusal leaves everything unchanged. salva writes the dumped object to the registry
 * store, and the typed getters read by key, relying on every known key holding an allowed value.
 */
#include "app/settings/impostazioni.h"

#include <cstdlib>
#include <vector>

#include "core/crypto/errore.h"
#include "replication/registry/archivio_registro.h"

namespace tovrin {

using Json = Impostazioni::Json;

namespace {

// One known key: the array of values it accepts and its default. lingua's default is null here and
// is replaced by the constructor.
struct Regola {
    std::string_view chiave;
    Json ammessi;  // the values allowed, an array
    Json predefinito;
};

// The known keys in the order the page shows them. lingua's default depends on the system and
// is put in by the constructor.
const std::vector<Regola>& regole() {
    // Built once on first use. Because ordered_json keeps insertion order, this order becomes the
    // key order of every settings object.
    static const std::vector<Regola> tabella = {
        {"tema", Json::array({"auto", "chiaro", "scuro"}), "auto"},
        {"lingua", Json::array({"it", "en"}), nullptr},
        {"bloccoMinuti", Json::array({1, 5, 10, 30, 0}), 10},
        {"appuntiSecondi", Json::array({15, 30, 60, 0}), 30},
        {"riservata", Json::array({false, true}), false},
        {"sincroniaMinuti", Json::array({1, 5, 15, 30, 60, 0}), 5},
        {"violazioni", Json::array({false, true}), false},
        {"biometria", Json::array({false, true}), false},
    };
    return tabella;
}

// Linear search over the eight rules; null for a key the table does not know.
const Regola* regolaDi(std::string_view chiave) {
    for (const auto& r : regole()) {
        if (r.chiave == chiave) return &r;
    }
    return nullptr;
}

// The allowed value equal to v, or null. Numbers compare by value, so 30.0 written by another
// program counts as 30; a boolean or a text never equals a number.
const Json* ammesso(const Regola& r, const Json& v) {
    // Returns the table's own element, so the stored value takes the table's form. 30.0 matches 30
    // and is then written as 30.
    for (const auto& a : r.ammessi) {
        if (a == v) return &a;
    }
    return nullptr;
}

// Lists the allowed values, quoting texts in «» and dumping the others. The last two are joined by
// " o " and the rest by ", ". For bloccoMinuti this gives "1, 5, 10, 30 o 0".
[[noreturn]] void rifiuta(const Regola& r) {
    std::string elenco;
    const auto n = r.ammessi.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) elenco += i + 1 == n ? " o " : ", ";
        const auto& a = r.ammessi[i];
        elenco += a.is_string() ? "«" + a.get<std::string>() + "»" : a.dump();
    }
    throw Errore("L'impostazione «" + std::string(r.chiave) + "» ammette solo " + elenco + ".");
}

}  // namespace

// Only the first variable that is set and not empty decides. "C" or "fr_IT" therefore gives "en"
// even when a later variable is Italian.
std::string_view linguaDaAmbiente(const std::function<const char*(const char*)>& variabile) {
    for (const char* nome : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* valore = variabile(nome);
        if (valore == nullptr || *valore == '\0') continue;
        return std::string_view(valore).starts_with("it") ? "it" : "en";
    }
    return "en";
}

std::string_view linguaDiSistema() {
    return linguaDaAmbiente([](const char* nome) -> const char* { return std::getenv(nome); });
}

// The defaults are written first, so "lingua" holds its table slot when it is overwritten below.
Impostazioni::Impostazioni(std::string_view linguaPredefinita) : oggetto_(Json::object()) {
    for (const auto& r : regole())
        oggetto_[std::string(r.chiave)] = r.predefinito;
    oggetto_["lingua"] = linguaPredefinita == "it" ? "it" : "en";
}

Impostazioni Impostazioni::daTesto(const std::optional<std::string>& testo,
                                   std::string_view linguaPredefinita) {
    // Starting from the defaults is what keeps keys missing from the text at their default values.
    Impostazioni imp(linguaPredefinita);
    if (!testo) return imp;
    // Parsing without exceptions turns malformed or empty text into a discarded value instead of
    // throwing.
    const Json salvate = Json::parse(*testo, nullptr, false);
    if (salvate.is_discarded() || !salvate.is_object()) return imp;
    // A known key already present is overwritten in place. Unknown keys are appended after the
    // table's keys, in their stored order.
    for (const auto& [chiave, valore] : salvate.items()) {
        const Regola* r = regolaDi(chiave);
        if (r == nullptr) {
            imp.oggetto_[chiave] = valore;
        } else if (const Json* buono = ammesso(*r, valore)) {
            imp.oggetto_[chiave] = *buono;
        }
        // A known key with a bad value keeps its default: a stray text must not turn a
        // timer off.
    }
    return imp;
}

Impostazioni Impostazioni::carica(ArchivioRegistro& archivio, std::string_view linguaPredefinita) {
    // Any exception from reading the store passes through unchanged.
    return daTesto(archivio.valore(kChiave), linguaPredefinita);
}

// Only an Errore is caught and turned into its message; any other exception propagates. The method
// is const, so memory is unaffected either way.
std::optional<std::string> Impostazioni::salva(ArchivioRegistro& archivio) const {
    try {
        archivio.impostaValore(kChiave, testo());
    } catch (const Errore& e) {
        return e.what();
    }
    return std::nullopt;
}

std::string Impostazioni::testo() const {
    // An unknown key may carry a text that is not UTF-8; it must not stop the others' save.
    return oggetto_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Wrapping the pair in an object gives a single change the same checks and all-or-nothing
// behaviour as aggiorna.
void Impostazioni::imposta(std::string_view chiave, const Json& valore) {
    aggiorna(Json::object({{std::string(chiave), valore}}));
}

void Impostazioni::aggiorna(const Json& valori) {
    if (!valori.is_object()) throw Errore("Le impostazioni da scrivere vanno date come oggetto.");
    // Changes go into a copy, which replaces oggetto_ only after every entry has passed. A throw
    // from rifiuta therefore leaves the settings as they were.
    Json nuovo = oggetto_;
    for (const auto& [chiave, valore] : valori.items()) {
        const Regola* r = regolaDi(chiave);
        if (r == nullptr) {
            nuovo[chiave] = valore;
            continue;
        }
        const Json* buono = ammesso(*r, valore);
        if (buono == nullptr) rifiuta(*r);
        nuovo[chiave] = *buono;
    }
    oggetto_ = std::move(nuovo);
}

// These getters rely on the invariant that every known key holds one of its allowed values. at or
// a wrong type would throw otherwise.
const std::string& Impostazioni::tema() const {
    return oggetto_.at("tema").get_ref<const std::string&>();
}
const std::string& Impostazioni::lingua() const {
    return oggetto_.at("lingua").get_ref<const std::string&>();
}
int Impostazioni::bloccoMinuti() const {
    return oggetto_.at("bloccoMinuti").get<int>();
}
int Impostazioni::appuntiSecondi() const {
    return oggetto_.at("appuntiSecondi").get<int>();
}
int Impostazioni::sincroniaMinuti() const {
    return oggetto_.at("sincroniaMinuti").get<int>();
}
bool Impostazioni::riservata() const {
    return oggetto_.at("riservata").get<bool>();
}
bool Impostazioni::violazioni() const {
    return oggetto_.at("violazioni").get<bool>();
}
bool Impostazioni::biometria() const {
    return oggetto_.at("biometria").get<bool>();
}

}  // namespace tovrin
