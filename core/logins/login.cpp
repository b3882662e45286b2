/*
 * Models a login as a header (Testata) and a body of items (Corpo), and covers creating, copying
 * and comparing them, reading them from stored JSON and writing them back. normalizzaTestata and
 * normalizzaCorpo accept the current format, marked by v 2. For the earlier format they map old
 * field names and turn an item's scadenza into an obsolescence date. testataInJson writes headers
 * as an ordinary JSON tree. Bodies hold values in clear, so Scrittore writes them straight into
 * guarded memory in two passes, one that counts bytes and one that copies them, and azzeraJson
 * wipes strings left in JSON trees.
 */
#include "core/logins/login.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/normalizza.h"
#include "core/logins/tempo.h"

namespace tovrin {

using Json = nlohmann::ordered_json;

namespace {

// Digits are prepended from the least significant, so 0 still gives "0"; the result is left-padded
// to cifre, e.g. base36(5, 2) is "05" and base36(37, 2) is "11".
std::string base36(std::uint64_t n, std::size_t cifre = 1) {
    static constexpr char alfabeto[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    do {
        s.insert(s.begin(), alfabeto[n % 36]);
        n /= 36;
    } while (n > 0);
    if (s.size() < cifre) s.insert(0, cifre - s.size(), '0');
    return s;
}

// The field of an object, or null.
const Json& campo(const Json& oggetto, std::string_view nome) {
    // A static null lets the function return a reference for missing fields and non-objects, so
    // lookups chain through absent levels.
    static const Json nulla;
    if (!oggetto.is_object()) return nulla;
    const auto it = oggetto.find(nome);
    return it == oggetto.end() ? nulla : *it;
}

// A stored value read as text, as String() would give it; null and absent are empty.
std::string comeTesto(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    // Numbers and booleans keep their JSON text, e.g. 42 gives "42" and true gives "true".
    return v.dump();
}

// JavaScript truthiness.
bool vero(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) {
        const double d = v.get<double>();
        // d == d rejects NaN, which is falsy like 0.
        return d == d && d != 0;
    }
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    // Arrays and objects, even empty ones, are true.
    return !v.is_null() && !v.is_discarded();
}

std::optional<std::string> testoNonVuoto(const Json& v) {
    // Empty strings and non-strings both give nothing, so an empty optional field is never stored.
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
    return std::nullopt;
}

bool versione2(const Json& grezzo) {
    const Json& v = campo(grezzo, "v");
    // A numeric v equal to 2, 2.0 included; the string "2" does not count.
    return v.is_number() && v.get<double>() == 2;
}

// A date of an earlier version as an ISO text: an ISO 8601 text, or milliseconds since 1970.
std::optional<std::string> dataIso(const Json& v) {
    if (v.is_number()) {
        const double ms = v.get<double>();
        // The negated comparison also rejects NaN; values outside ±8.64e15 give nothing.
        if (!(ms > -8.64e15 && ms < 8.64e15)) return std::nullopt;
        return isoDaMs(static_cast<std::int64_t>(ms));
    }
    if (!v.is_string()) return std::nullopt;
    // A string goes through milliseconds and back, so the result has the form isoDaMs gives, not
    // the text as stored.
    const auto ms = msDaIso(v.get_ref<const std::string&>());
    if (!ms) return std::nullopt;
    return isoDaMs(*ms);
}

// Writes JSON either into guarded memory or, with no destination, only counts the bytes.
class Scrittore {
  public:
    // memcpy writes at dest_ + n_ without checking room, so a real destination must be at least
    // the size a counting pass over the same data returned.
    explicit Scrittore(std::uint8_t* destinazione) : dest_(destinazione) {}
    std::size_t scritti() const { return n_; }

    void grezzo(std::string_view s) {
        if (dest_ != nullptr && !s.empty()) std::memcpy(dest_ + n_, s.data(), s.size());
        n_ += s.size();
    }
    void stringa(std::string_view s) {
        // Invalid UTF-8 throws before anything is written, so in testoCorpo the counting pass
        // fails first and no buffer is allocated.
        if (!utf8Valido(s)) throw Errore("Testo UTF-8 non valido in un login.");
        grezzo("\"");
        std::size_t da = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            // Bytes that need no escape, every byte of a multi-byte UTF-8 sequence included, are
            // copied in runs rather than one at a time.
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            grezzo(s.substr(da, i - da));
            da = i + 1;
            switch (c) {
                case '"':
                    grezzo("\\\"");
                    break;
                case '\\':
                    grezzo("\\\\");
                    break;
                case '\b':
                    grezzo("\\b");
                    break;
                case '\f':
                    grezzo("\\f");
                    break;
                case '\n':
                    grezzo("\\n");
                    break;
                case '\r':
                    grezzo("\\r");
                    break;
                case '\t':
                    grezzo("\\t");
                    break;
                default: {
                    static constexpr char esa[] = "0123456789abcdef";
                    const char esc[6] = {'\\', 'u', '0', '0', esa[c >> 4], esa[c & 15]};
                    grezzo({esc, 6});
                }
            }
        }
        grezzo(s.substr(da));
        grezzo("\"");
    }
    // The comma comes first, so chiave may only follow a member already written; that is why
    // scriviCorpo writes the first key, id, by hand.
    void chiave(std::string_view nome) {
        grezzo(",\"");
        grezzo(nome);
        grezzo("\":");
    }

  private:
    std::uint8_t* dest_;
    std::size_t n_ = 0;
};

void scriviCorpo(Scrittore& s, const Corpo& corpo) {
    // Keys come in a fixed order with v 2 first, the marker normalizzaCorpo uses to recognise the
    // current format.
    s.grezzo("{\"v\":2,\"elementi\":[");
    bool primo = true;
    for (const auto& e : corpo.elementi) {
        if (!primo) s.grezzo(",");
        primo = false;
        s.grezzo("{\"id\":");
        s.stringa(e.id);
        s.chiave("etichetta");
        s.stringa(e.etichetta);
        s.chiave("valore");
        s.stringa(e.valore.testo());
        s.chiave("modo");
        s.stringa(e.modo);
        s.chiave("segreto");
        s.grezzo(e.segreto ? "true" : "false");
        s.chiave("nota");
        s.stringa(e.nota);
        s.chiave("inserito");
        s.stringa(e.inserito);
        // Optional fields are written only when set; an unset one leaves no key.
        const std::pair<std::string_view, const std::optional<std::string>*> facoltativi[] = {
            {"notaT", &e.notaT},
            {"obsoletoDal", &e.obsoletoDal},
            {"dichiarato", &e.dichiarato},
            {"origine", &e.origine}};
        for (const auto& [nome, valore] : facoltativi) {
            if (!*valore) continue;
            s.chiave(nome);
            s.stringa(**valore);
        }
        s.grezzo("}");
    }
    s.grezzo("]}");
}

}  // namespace

// Position in nomiAttributi, the index used for Testata::attr and Voce::attr.
std::optional<std::size_t> indiceAttributo(std::string_view nome) {
    const auto it = std::find(nomiAttributi.begin(), nomiAttributi.end(), nome);
    if (it == nomiAttributi.end()) return std::nullopt;
    return static_cast<std::size_t>(it - nomiAttributi.begin());
}

Attributo& Testata::attributo(std::string_view nome) {
    const auto i = indiceAttributo(nome);
    // An unknown name throws rather than creating an attribute.
    if (!i) throw Errore("Attributo sconosciuto: " + std::string(nome));
    return attr[*i];
}

const Attributo& Testata::attributo(std::string_view nome) const {
    // Reuses the non-const lookup; nothing is modified through it.
    return const_cast<Testata*>(this)->attributo(nome);
}

Elemento Elemento::copia() const {
    Elemento e;
    e.id = id;
    e.etichetta = etichetta;
    // The value is duplicated through BufferSicuro::copia; every other field is a plain copy.
    e.valore = valore.copia();
    e.modo = modo;
    e.segreto = segreto;
    e.nota = nota;
    e.inserito = inserito;
    e.notaT = notaT;
    e.obsoletoDal = obsoletoDal;
    e.dichiarato = dichiarato;
    e.origine = origine;
    return e;
}

bool stessoValore(const BufferSicuro& a, const BufferSicuro& b) {
    // Sizes are compared first, and memcmp is not called for two empty buffers.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool stessoElemento(const Elemento& a, const Elemento& b) {
    // Every field is compared, id included, so items with equal content but different ids differ.
    return a.id == b.id && a.etichetta == b.etichetta && stessoValore(a.valore, b.valore) &&
           a.modo == b.modo && a.segreto == b.segreto && a.nota == b.nota &&
           a.inserito == b.inserito && a.notaT == b.notaT && a.obsoletoDal == b.obsoletoDal &&
           a.dichiarato == b.dichiarato && a.origine == b.origine;
}

Corpo Corpo::copia() const {
    Corpo c;
    c.elementi.reserve(elementi.size());
    for (const auto& e : elementi)
        c.elementi.push_back(e.copia());
    return c;
}

Testata nuovaTestata(std::string_view ora) {
    Testata t;
    // Every attribute starts empty, timestamped ora.
    for (auto& a : t.attr)
        a = {"", std::string(ora)};
    t.creato = ora;
    t.modificato = ora;
    return t;
}

std::string nuovoIdElemento(std::string_view ora) {
    static std::atomic<unsigned> contatore{0};
    std::int64_t ms = 0;
    // A time in ora that reads as non-negative milliseconds is used; otherwise the clock.
    if (const auto letto = msDaIso(ora); letto && *letto >= 0) {
        ms = *letto;
    } else {
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    }
    // The counter runs 1 to 1295 and then wraps to 0; 1296 is 36 × 36, exactly two base-36 digits.
    const unsigned n = (contatore.fetch_add(1) + 1) % 1296;
    // Uniform in 0..1295: two random bytes, drawn again above the last whole multiple.
    unsigned caso = 0;
    do {
        const Byte b = casuali(2);
        caso = static_cast<unsigned>(b[0]) << 8 | b[1];
    } while (caso >= 1296 * 50);
    // ms takes as many digits as it needs, then two digits for the counter and two random ones;
    // e.g. ms 0, counter 1 and random 37 give "0" + "01" + "11".
    return base36(static_cast<std::uint64_t>(ms)) + base36(n, 2) + base36(caso % 1296, 2);
}

Elemento nuovoElemento(std::string_view etichetta, BufferSicuro valore, std::string_view ora) {
    Elemento e;
    e.id = nuovoIdElemento(ora);
    // Only the label is normalized; the other fields keep their defaults.
    e.etichetta = normalizzaEtichetta(etichetta);
    e.valore = std::move(valore);
    e.inserito = ora;
    return e;
}

Testata normalizzaTestata(const Json& grezza, const Json& corpoGrezzo, std::string_view ora) {
    // Current format: fields are read as stored, with only defaults filled in.
    if (versione2(grezza)) {
        Testata t;
        t.creato = comeTesto(campo(grezza, "creato"));
        t.modificato = comeTesto(campo(grezza, "modificato"));
        t.codice = normalizzaCodice(comeTesto(campo(grezza, "codice")));
        const Json& attr = campo(grezza, "attr");
        for (std::size_t i = 0; i < nomiAttributi.size(); ++i) {
            const Json& a = campo(attr, nomiAttributi[i]);
            t.attr[i].v = comeTesto(campo(a, "v"));
            t.attr[i].t = comeTesto(campo(a, "t"));
            // An attribute with no time takes the header's creation time.
            if (t.attr[i].t.empty()) t.attr[i].t = t.creato;
        }
        const Json& etichette = campo(grezza, "etichette");
        if (etichette.is_array()) {
            for (const auto& e : etichette) {
                std::string n = normalizzaEtichetta(comeTesto(e));
                // Labels are normalized and empty ones dropped; duplicates are kept.
                if (!n.empty()) t.etichette.push_back(std::move(n));
            }
        }
        const Json& obsoleto = campo(grezza, "obsoleto");
        // An obsoleto object keeps dal only when it is a string; any other truthy value marks the
        // header obsolete with empty fields.
        if (obsoleto.is_object()) {
            Obsolescenza o;
            if (const Json& dal = campo(obsoleto, "dal"); dal.is_string()) {
                o.dal = dal.get<std::string>();
            }
            o.dichiarato = comeTesto(campo(obsoleto, "dichiarato"));
            t.obsoleto = o;
        } else if (vero(obsoleto)) {
            t.obsoleto = Obsolescenza{};
        }
        static constexpr std::string_view noti[] = {"v",      "codice",     "attr",     "etichette",
                                                    "creato", "modificato", "obsoleto", "origine"};
        // A string origine goes to t.origine; any unknown key, and an origine of another type, is
        // kept in altri so testataInJson writes it back.
        for (const auto& [nome, valore] : grezza.items()) {
            if (nome == "origine" && valore.is_string()) {
                t.origine = valore.get<std::string>();
            } else if (std::find(std::begin(noti), std::end(noti), nome) == std::end(noti) ||
                       nome == "origine") {
                t.altri[nome] = valore;
            }
        }
        return t;
    }

    // A header of an earlier version, completed from its body.
    const std::string creato = comeTesto(campo(grezza, "creato"));
    // Earlier format: creation falls back to ora, and every attribute time below to the
    // modification time.
    Testata t = nuovaTestata(creato.empty() ? ora : std::string_view(creato));
    std::string modificato = comeTesto(campo(grezza, "modificato"));
    if (modificato.empty()) modificato = t.creato;
    for (auto& a : t.attr)
        a.t = modificato;
    auto daTestata = [&](std::string_view attributo, std::string_view vecchio) {
        // Header fields are trimmed; the four taken from the body below are kept as stored.
        t.attributo(attributo).v = std::string(rifilaJs(comeTesto(campo(grezza, vecchio))));
    };
    daTestata("descrizione", "descrizione");
    daTestata("organizzazione", "organizzazione");
    daTestata("utente", "proprietario");
    daTestata("entita", "soggetto");
    daTestata("tipo", "tipo");
    daTestata("urlAccesso", "url");
    t.attributo("urlDocumentazione").v = comeTesto(campo(corpoGrezzo, "urlDocumentazione"));
    t.attributo("secondoLivello").v = comeTesto(campo(corpoGrezzo, "verifica"));
    t.attributo("istruzioni").v = comeTesto(campo(corpoGrezzo, "istruzioni"));
    t.attributo("note").v = comeTesto(campo(corpoGrezzo, "note"));
    t.attributo("paroleChiave").v = paroleUnite(comeTesto(campo(grezza, "parole")));
    const Json& elementi = campo(corpoGrezzo, "elementi");
    if (elementi.is_array()) {
        for (const auto& e : elementi) {
            // Labels come from body items, skipping those with a truthy scadenza, and each is
            // added once.
            if (vero(campo(e, "scadenza"))) continue;
            std::string n = normalizzaEtichetta(comeTesto(campo(e, "etichetta")));
            if (std::find(t.etichette.begin(), t.etichette.end(), n) == t.etichette.end()) {
                t.etichette.push_back(std::move(n));
            }
        }
    }
    // Obsolescence in the earlier format has no dal; its declaration time is the modification
    // time.
    if (vero(campo(grezza, "obsoleto"))) t.obsoleto = Obsolescenza{std::nullopt, modificato};
    t.codice = codiceDaTesto(comeTesto(campo(grezza, "descrizione")));
    // Set last because nuovaTestata filled modificato with the creation time.
    t.modificato = modificato;
    return t;
}

Corpo normalizzaCorpo(const Json& grezzo, std::string_view tempoPredefinito) {
    Corpo corpo;
    // Decided once for the whole body; scadenza is read only from earlier-format bodies.
    const bool precedente = !versione2(grezzo);
    const Json& elementi = campo(grezzo, "elementi");
    if (!elementi.is_array()) return corpo;
    std::size_t posizione = 0;
    // Non-object entries still become items, since campo gives null for each field, so they carry
    // only defaults.
    for (const auto& g : elementi) {
        Elemento e;
        e.id = comeTesto(campo(g, "id"));
        // A missing id takes the item's 0-based position among all entries, so the third item
        // becomes "v1-2".
        if (e.id.empty()) e.id = "v1-" + std::to_string(posizione);
        ++posizione;
        e.etichetta = normalizzaEtichetta(comeTesto(campo(g, "etichetta")));
        const Json& valore = campo(g, "valore");
        if (valore.is_string()) {
            e.valore = BufferSicuro::daTesto(valore.get_ref<const std::string&>());
        } else {
            // A non-string value keeps its JSON text, e.g. 42 becomes "42" and null becomes empty.
            e.valore = BufferSicuro::daTesto(comeTesto(valore));
        }
        // Only the string "mnemonico" selects that mode; anything else is "chiaro".
        e.modo = campo(g, "modo") == "mnemonico" ? "mnemonico" : "chiaro";
        e.segreto = vero(campo(g, "segreto"));
        e.nota = comeTesto(campo(g, "nota"));
        e.inserito = comeTesto(campo(g, "inserito"));
        if (e.inserito.empty()) e.inserito = tempoPredefinito;
        e.notaT = testoNonVuoto(campo(g, "notaT"));
        e.obsoletoDal = testoNonVuoto(campo(g, "obsoletoDal"));
        e.dichiarato = testoNonVuoto(campo(g, "dichiarato"));
        e.origine = testoNonVuoto(campo(g, "origine"));
        if (precedente) {
            const Json& scadenza = campo(g, "scadenza");
            // A truthy scadenza overrides obsoletoDal and dichiarato; a date dataIso cannot read
            // falls back to tempoPredefinito.
            if (vero(scadenza)) {
                e.obsoletoDal = dataIso(scadenza).value_or(std::string(tempoPredefinito));
                e.dichiarato = std::string(tempoPredefinito);
            }
        }
        corpo.elementi.push_back(std::move(e));
    }
    return corpo;
}

// Writes the current format that normalizzaTestata reads, every attribute with both v and t.
Json testataInJson(const Testata& t) {
    Json j = Json::object();
    j["v"] = 2;
    j["codice"] = t.codice;
    Json attr = Json::object();
    for (std::size_t i = 0; i < nomiAttributi.size(); ++i) {
        attr[std::string(nomiAttributi[i])] = Json{{"v", t.attr[i].v}, {"t", t.attr[i].t}};
    }
    j["attr"] = std::move(attr);
    j["etichette"] = t.etichette;
    j["creato"] = t.creato;
    j["modificato"] = t.modificato;
    if (t.obsoleto) {
        Json o = Json::object();
        if (t.obsoleto->dal) o["dal"] = *t.obsoleto->dal;
        o["dichiarato"] = t.obsoleto->dichiarato;
        j["obsoleto"] = std::move(o);
    }
    if (t.origine) j["origine"] = *t.origine;
    // Keys kept in altri are added last and never replace a field written above.
    for (const auto& [nome, valore] : t.altri.items()) {
        if (!j.contains(nome)) j[nome] = valore;
    }
    return j;
}

BufferSicuro testoCorpo(const Corpo& corpo) {
    // The first pass only counts and the second writes into a buffer of exactly that size, so both
    // must see the same corpo; the clear values never pass through an ordinary string.
    Scrittore misura(nullptr);
    scriviCorpo(misura, corpo);
    BufferSicuro testo(misura.scritti());
    Scrittore scrittore(testo.data());
    scriviCorpo(scrittore, corpo);
    return testo;
}

// Strings are zeroed in place, recursing through arrays and objects. Object keys, numbers and
// booleans are left as they are, and string lengths do not change.
void azzeraJson(Json& valore) noexcept {
    if (valore.is_string()) {
        // Through a volatile pointer, so the stores are not dropped as dead.
        auto& s = valore.get_ref<std::string&>();
        volatile char* p = s.data();
        for (std::size_t i = 0; i < s.size(); ++i)
            p[i] = 0;
    } else if (valore.is_structured()) {
        for (auto& figlio : valore)
            azzeraJson(figlio);
    }
}

}  // namespace tovrin
