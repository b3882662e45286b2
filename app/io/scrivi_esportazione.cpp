/*
 * Writes logins into the JSON and XML export formats, directly into a guarded buffer through
 * ScrittoreSicuro, with item values in clear. Both writers sort the logins by code with ICU's
 * Italian collation and name the fixed attributes with kChiavi, in the order of t.attr. They turn
 * stored times into local times through dataOraLocale and write an item's mode as mnemonico or
 * chiaro. The JSON text is built by hand to match two-space pretty printing. The XML writer checks
 * that each value can be carried by XML 1.0 and throws ErroreEsportazione, naming the field, when
 * it cannot.
 */
#include "app/io/scrivi_esportazione.h"

#include <unicode/coll.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "app/io/ora_locale.h"
#include "app/io/testo_sicuro.h"
#include "app/messages/messaggi.h"

namespace tovrin {

namespace {

// The attributes under their names in the file, in the order of nomiAttributi.
constexpr std::array<std::string_view, 11> kChiavi = {"descrizione",
                                                      "organizzazione",
                                                      "utente",
                                                      "entita_soggetto",
                                                      "tipo_istanza",
                                                      "url_di_accesso",
                                                      "url_documentazione",
                                                      "secondo_livello_di_sicurezza",
                                                      "istruzioni_di_apertura",
                                                      "parole_chiave",
                                                      "note"};

// Returns pointers into logins, so the span's data must outlive the vector. Numeric collation
// compares runs of digits by value, so code 2 sorts before 10, and stable_sort keeps input order
// for codes the collator finds equal. If the collator cannot be created, std::runtime_error is
// thrown.
std::vector<const Login*> ordinati(std::span<const Login> logins) {
    UErrorCode stato = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("it"), stato));
    if (U_FAILURE(stato)) throw std::runtime_error("ICU: collatore");
    c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, stato);
    std::vector<const Login*> l;
    for (const Login& x : logins)
        l.push_back(&x);
    std::stable_sort(l.begin(), l.end(), [&](const Login* a, const Login* b) {
        UErrorCode s = U_ZERO_ERROR;
        const std::string& x = a->testata.codice;
        const std::string& y = b->testata.codice;
        return c->compareUTF8(icu::StringPiece(x.data(), static_cast<int32_t>(x.size())),
                              icu::StringPiece(y.data(), static_cast<int32_t>(y.size())),
                              s) == UCOL_LESS;
    });
    return l;
}

// "0", or 1 to 15 digits not starting with 0: written as a number.
bool codiceNumerico(std::string_view c) {
    if (c == "0") return true;
    if (c.empty() || c.size() > 15 || c[0] < '1' || c[0] > '9') return false;
    return std::all_of(c.begin(), c.end(), [](char x) { return x >= '0' && x <= '9'; });
}

// A time that is absent, empty or not parsable by dataOraLocale becomes no date: null in JSON and
// an empty element in XML.
std::optional<std::string> dataFile(const std::optional<std::string>& iso) {
    if (!iso || iso->empty()) return std::nullopt;
    return dataOraLocale(*iso);
}

// --- JSON, as JSON.stringify(…, null, 2) writes it.

void stringaJson(ScrittoreSicuro& o, std::string_view s) {
    o << '"';
    std::size_t da = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const char* fuga = nullptr;
        char u[7];
        switch (c) {
            case '"':
                fuga = "\\\"";
                break;
            case '\\':
                fuga = "\\\\";
                break;
            case '\b':
                fuga = "\\b";
                break;
            case '\f':
                fuga = "\\f";
                break;
            case '\n':
                fuga = "\\n";
                break;
            case '\r':
                fuga = "\\r";
                break;
            case '\t':
                fuga = "\\t";
                break;
            default:
                if (c < 0x20) {
                    static constexpr char esa[] = "0123456789abcdef";
                    u[0] = '\\', u[1] = 'u', u[2] = '0', u[3] = '0', u[4] = esa[c >> 4],
                    u[5] = esa[c & 15], u[6] = '\0';
                    fuga = u;
                }
        }
        if (fuga == nullptr) continue;
        // Flushes the unescaped run before the escape, then moves da past the escaped byte.
        o << s.substr(da, i - da) << std::string_view(fuga);
        da = i + 1;
    }
    // Writes the tail after the last escape, or the whole text when no escape was needed.
    o << s.substr(da) << '"';
}

void dataJson(ScrittoreSicuro& o, const std::optional<std::string>& d) {
    if (d)
        stringaJson(o, *d);
    else
        o << "null";
}

}  // namespace

// An empty list gives [] on one line, as the two-space pretty printer writes it, rather than
// brackets on separate lines.
BufferSicuro esportazioneJson(std::span<const Login> logins) {
    ScrittoreSicuro o;
    const auto lista = ordinati(logins);
    if (lista.empty()) {
        o << "[]\n";
        return o.prendi();
    }
    o << "[\n";
    for (std::size_t k = 0; k < lista.size(); ++k) {
        const Testata& t = lista[k]->testata;
        o << "  {\n    \"id\": ";
        // A numeric code is written bare; any other code is written as a JSON string.
        if (codiceNumerico(t.codice))
            o << t.codice;
        else
            stringaJson(o, t.codice);
        for (std::size_t a = 0; a < kChiavi.size(); ++a) {
            o << ",\n    \"" << kChiavi[a] << "\": ";
            stringaJson(o, t.attr[a].v);
        }
        o << ",\n    \"creato\": ";
        dataJson(o, dataFile(t.creato));
        o << ",\n    \"ultima_variazione\": ";
        dataJson(o, dataFile(t.modificato));
        o << ",\n    \"obsoleto\": " << (t.obsoleto ? "true" : "false");
        o << ",\n    \"obsoleto_dal\": ";
        // null for a login that is not obsolete.
        dataJson(o, t.obsoleto ? dataFile(t.obsoleto->dal) : std::nullopt);
        const auto& elementi = lista[k]->corpo.elementi;
        o << ",\n    \"elementi\": ";
        // An empty item list is written inline as []; otherwise each item object is indented six
        // spaces, with a comma only between items.
        if (elementi.empty()) {
            o << "[]";
        } else {
            o << "[\n";
            for (std::size_t e = 0; e < elementi.size(); ++e) {
                const Elemento& x = elementi[e];
                o << "      {\n        \"etichetta\": ";
                stringaJson(o, x.etichetta);
                o << ",\n        \"valore\": ";
                stringaJson(o, x.valore.testo());
                o << ",\n        \"modo\": ";
                // Any mode other than mnemonico is exported as chiaro.
                stringaJson(o, x.modo == "mnemonico" ? "mnemonico" : "chiaro");
                o << ",\n        \"obsoleto_dal\": ";
                dataJson(o, dataFile(x.obsoletoDal));
                o << ",\n        \"nota\": ";
                stringaJson(o, x.nota);
                o << ",\n        \"segreto\": " << (x.segreto ? "true" : "false");
                o << "\n      }" << (e + 1 < elementi.size() ? ",\n" : "\n");
            }
            o << "    ]";
        }
        // A comma follows every login but the last, so the array stays valid JSON.
        o << "\n  }" << (k + 1 < lista.size() ? ",\n" : "\n");
    }
    o << "]\n";
    return o.prendi();
}

namespace {

// --- XML

// Whether XML 1.0 can carry every character: no controls but tab, line feed and carriage
// return, no U+FFFE or U+FFFF, and well-formed UTF-8 (so no lone surrogate).
bool ammessoInXml(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        std::size_t n = 0;
        char32_t v = 0;
        if (c >= 0xC2 && c <= 0xDF)
            n = 1, v = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2, v = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3, v = c & 0x07;
        else
            return false;
        // The lead byte needs n more bytes, so i + n must still be inside the text.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            v = (v << 6) | (d & 0x3F);
        }
        // Two-byte forms need no value check, because the C2 lower bound already excludes values
        // below 0x80.
        if ((n == 2 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) ||
            (n == 3 && (v < 0x10000 || v > 0x10FFFF)) || v == 0xFFFE || v == 0xFFFF) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

// The whole value is checked before any of it is written, and the message names the field, never
// the value. A single quote is never escaped, because the only attribute written is double-quoted.
void testoXml(ScrittoreSicuro& o, std::string_view s, std::string_view campo, bool attributo) {
    if (!ammessoInXml(s)) {
        throw ErroreEsportazione(traduci("Carattere non ammesso in XML nel campo «{0}».", campo));
    }
    std::size_t da = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::string_view fuga;
        switch (s[i]) {
            case '&':
                fuga = "&amp;";
                break;
            case '<':
                fuga = "&lt;";
                break;
            case '>':
                fuga = "&gt;";
                break;
            case '"':
                // Double quotes need escaping only inside the id attribute.
                if (attributo) fuga = "&quot;";
                break;
            case '\r':
                // A conforming reader turns a bare CR into a line feed: a reference survives.
                fuga = "&#13;";
                break;
            default:
                break;
        }
        if (fuga.empty()) continue;
        o << s.substr(da, i - da) << fuga;
        da = i + 1;
    }
    o << s.substr(da);
}

// Indents two spaces per level. An absent value and an empty one both give a self-closing element,
// so the file does not tell them apart.
void elementoXml(ScrittoreSicuro& o, int livello, std::string_view nome,
                 const std::optional<std::string_view>& valore) {
    o << std::string(static_cast<std::size_t>(livello) * 2, ' ') << '<' << nome;
    if (!valore || valore->empty()) {
        o << "/>\n";
        return;
    }
    o << '>';
    testoXml(o, *valore, nome, false);
    o << "</" << nome << ">\n";
}

// The view points into the optional's string. In calls such as vista(dataFile(…)) the temporary
// lives to the end of the full expression, which is long enough for elementoXml.
std::optional<std::string_view> vista(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

}  // namespace

// Unlike the JSON writer, the id is always an attribute string, and the root element's formato
// attribute names the format.
BufferSicuro esportazioneXml(std::span<const Login> logins) {
    ScrittoreSicuro o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    o << "<logins formato=\"tovrin-esportazione/1\">\n";
    // With no logins, the root element opens and closes with nothing between.
    for (const Login* l : ordinati(logins)) {
        const Testata& t = l->testata;
        o << "  <login id=\"";
        testoXml(o, t.codice, "id", true);
        o << "\">\n";
        for (std::size_t a = 0; a < kChiavi.size(); ++a)
            elementoXml(o, 2, kChiavi[a], std::string_view(t.attr[a].v));
        elementoXml(o, 2, "creato", vista(dataFile(t.creato)));
        elementoXml(o, 2, "ultima_variazione", vista(dataFile(t.modificato)));
        // The literal converts to an optional view, so obsoleto is always written as the text true
        // or false.
        elementoXml(o, 2, "obsoleto", t.obsoleto ? "true" : "false");
        elementoXml(o, 2, "obsoleto_dal",
                    vista(t.obsoleto ? dataFile(t.obsoleto->dal) : std::nullopt));
        if (l->corpo.elementi.empty()) {
            o << "    <elementi/>\n";
        } else {
            o << "    <elementi>\n";
            for (const Elemento& x : l->corpo.elementi) {
                o << "      <elemento>\n";
                elementoXml(o, 4, "etichetta", std::string_view(x.etichetta));
                elementoXml(o, 4, "valore", x.valore.testo());
                elementoXml(o, 4, "modo", x.modo == "mnemonico" ? "mnemonico" : "chiaro");
                elementoXml(o, 4, "obsoleto_dal", vista(dataFile(x.obsoletoDal)));
                elementoXml(o, 4, "nota", std::string_view(x.nota));
                elementoXml(o, 4, "segreto", x.segreto ? "true" : "false");
                o << "      </elemento>\n";
            }
            o << "    </elementi>\n";
        }
        o << "  </login>\n";
    }
    o << "</logins>\n";
    return o.prendi();
}

}  // namespace tovrin
