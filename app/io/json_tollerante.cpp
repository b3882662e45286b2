/*
 * Parses JSON into a DocumentoJson in two modes that share one recursive-descent reader: strict,
 * or tolerant of the old archive's unescaped lines. valore dispatches on the current character and
 * recurses into objects and arrays, while testo and numero produce texts. Every key, text and
 * number is written into the reader's arena, which leggi moves into the document, so the result
 * never points into the input. Errors throw ErroreJson with the byte offset turned into UTF-16
 * units.
 */
#include "app/io/json_tollerante.h"

#include <cstdint>
#include <optional>

#include "app/messages/messaggi.h"

namespace tovrin {

namespace {

// Deeper nesting than any export has is refused rather than recursed into.
constexpr int kProfonditaMassima = 256;

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One pass over one text: i_ only moves forward, and each parse method starts on the character it
// handles and leaves i_ just past what it consumed. The arena is moved out by leggi, so a reader
// serves a single call.
class Lettore {
  public:
    Lettore(std::string_view s, bool tollerante) : s_(s), tollerante_(tollerante), a_(s.size()) {}

    DocumentoJson leggi() {
        salta();
        ValoreJson v = valore(0);
        salta();
        if (i_ < s_.size()) errore("Testo in più dopo il valore");
        return DocumentoJson(std::move(a_), std::move(v));
    }

  private:
    // The offset the page's reader would give: UTF-16 units before the byte at i.
    std::size_t posizione(std::size_t i) const {
        std::size_t n = 0;
        for (std::size_t k = 0; k < i && k < s_.size(); ++k) {
            const auto c = static_cast<unsigned char>(s_[k]);
            // Continuation bytes (10xxxxxx) add nothing. A lead byte of 0xF0 or above starts a
            // four-byte sequence, which is a surrogate pair in UTF-16, so it counts 2. In {"è": x}
            // the x is byte 7, but è's two bytes count once, giving 6.
            if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
        }
        return n;
    }

    // Each listed reason maps to a complete message with a {0} slot for the position. Any other
    // reason, including the trailing-text one, falls through to the last message. Without dove,
    // the cursor is reported.
    [[noreturn]] void errore(std::string_view motivo, std::optional<std::size_t> dove = {}) {
        const std::string p = std::to_string(posizione(dove.value_or(i_)));
        if (motivo == "Valore inatteso")
            throw ErroreJson(traduci("Valore inatteso (posizione {0})", p));
        if (motivo == "Atteso il nome di un campo")
            throw ErroreJson(traduci("Atteso il nome di un campo (posizione {0})", p));
        if (motivo == "Atteso «:»") throw ErroreJson(traduci("Atteso «:» (posizione {0})", p));
        if (motivo == "Atteso «,» o «}»")
            throw ErroreJson(traduci("Atteso «,» o «}» (posizione {0})", p));
        if (motivo == "Atteso «,» o «]»")
            throw ErroreJson(traduci("Atteso «,» o «]» (posizione {0})", p));
        if (motivo == "Stringa non chiusa")
            throw ErroreJson(traduci("Stringa non chiusa (posizione {0})", p));
        throw ErroreJson(traduci("Testo in più dopo il valore (posizione {0})", p));
    }

    void salta() {
        while (i_ < s_.size() && blank(s_[i_]))
            ++i_;
    }

    // Depth is 0 at the root and grows by one per container, so a value nested more than 256
    // containers deep is refused before any further recursion. This makes 100000 open brackets an
    // error instead of a stack exhaustion.
    ValoreJson valore(int profondita) {
        if (i_ >= s_.size() || profondita > kProfonditaMassima) errore("Valore inatteso");
        ValoreJson v;
        const char c = s_[i_];
        if (c == '{') {
            v.tipo = ValoreJson::Tipo::oggetto;
            ++i_;
            salta();
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return v;
            }
            for (;;) {
                salta();
                // Names are read by testo too, so in tolerant mode a quote inside a name that no
                // closing character follows is kept as part of the name.
                if (i_ >= s_.size() || s_[i_] != '"') errore("Atteso il nome di un campo");
                const std::string_view chiave = testo();
                salta();
                if (i_ >= s_.size() || s_[i_] != ':') errore("Atteso «:»");
                ++i_;
                salta();
                v.campi.push_back({chiave, valore(profondita + 1)});
                salta();
                // After a comma another name is required, so {"a": 1,} fails at the } with
                // position 8.
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_] == '}') {
                    ++i_;
                    return v;
                }
                errore("Atteso «,» o «}»");
            }
        }
        if (c == '[') {
            v.tipo = ValoreJson::Tipo::array;
            ++i_;
            salta();
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return v;
            }
            for (;;) {
                salta();
                v.elementi.push_back(valore(profondita + 1));
                salta();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_] == ']') {
                    ++i_;
                    return v;
                }
                errore("Atteso «,» o «]»");
            }
        }
        if (c == '"') {
            v.tipo = ValoreJson::Tipo::testo;
            v.testo = testo();
            return v;
        }
        // Only the word's own bytes are compared. "truex" reads as true and the x is left for the
        // caller to reject, while "tru}" matches nothing and reaches the error below.
        for (const auto& [parola, tipo] :
             {std::pair{std::string_view("true"), ValoreJson::Tipo::vero},
              std::pair{std::string_view("false"), ValoreJson::Tipo::falso},
              std::pair{std::string_view("null"), ValoreJson::Tipo::nullo}}) {
            if (s_.substr(i_, parola.size()) == parola) {
                i_ += parola.size();
                v.tipo = tipo;
                return v;
            }
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.tipo = ValoreJson::Tipo::numero;
            v.testo = numero();
            return v;
        }
        errore("Valore inatteso");
    }

    bool cifra(std::size_t k) const { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; }

    // Follows the JSON number grammar and copies the text as written, without converting it, so
    // -1.5e3 stays "-1.5e3". A leading 0 is taken alone, which leaves the 1 of 01 to be rejected
    // by the caller. A lone "-" fails at offset 1.
    std::string_view numero() {
        const std::size_t inizio = i_;
        if (s_[i_] == '-') ++i_;
        if (!cifra(i_)) errore("Valore inatteso");
        if (s_[i_] == '0')
            ++i_;
        else
            while (cifra(i_))
                ++i_;
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!cifra(i_)) errore("Valore inatteso");
            while (cifra(i_))
                ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!cifra(i_)) errore("Valore inatteso");
            while (cifra(i_))
                ++i_;
        }
        return a_.copia(s_.substr(inizio, i_ - inizio));
    }

    // The next character after k that is not a space or a tab, or 0 at the end of the text.
    char prossimoSullaRiga(std::size_t k) const {
        while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t'))
            ++k;
        return k < s_.size() ? s_[k] : '\0';
    }

    // A quote at k ends the text when what follows on its line closes the value.
    bool quotaFinale(std::size_t k) const {
        // In "dice "ciao" e va" the quote before ciao is followed by c and the one after it by a
        // space and e, so both stay text; the last quote is followed by a comma and closes. A
        // quote inside a text that is followed by a comma closes it there too.
        const char d = prossimoSullaRiga(k + 1);
        return d == '\0' || d == ',' || d == '}' || d == ']' || d == ':' || d == '\n' || d == '\r';
    }

    // A backslash and a quote at k that stand for a value ending in a backslash: the quote is
    // followed by a comma and the next quote, a closing brace or bracket, or the end.
    bool barraFinale(std::size_t k) const {
        // Unlike quotaFinale, a colon does not count, and after a comma the next quote must begin
        // the following name. So "C:\", "b" gives C:\, while in "un \"vero\" escape" each \" is
        // followed by a letter and stays an escape.
        std::size_t j = k + 2;
        while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t'))
            ++j;
        if (j >= s_.size()) return true;
        if (s_[j] == '}' || s_[j] == ']' || s_[j] == '\n' || s_[j] == '\r') return true;
        if (s_[j] != ',') return false;
        return prossimoSullaRiga(j + 1) == '"';
    }

    // Called with i_ on the opening quote, and leaves i_ past the closing one. Decoded bytes are
    // appended to the arena, and chiudi hands back the finished text. The unclosed error points at
    // the opening quote: {"a": "x reports 6.
    std::string_view testo() {
        const std::size_t apertura = i_++;
        for (;;) {
            if (i_ >= s_.size()) errore("Stringa non chiusa", apertura);
            const char c = s_[i_];
            if (c == '"') {
                if (!tollerante_ || quotaFinale(i_)) {
                    ++i_;
                    return a_.chiudi();
                }
                a_.aggiungi(c);
                ++i_;
                continue;
            }
            if (c != '\\') {
                // Raw bytes below 0x20 are refused only in strict mode; the tolerant reader keeps
                // them as they are.
                if (!tollerante_ && static_cast<unsigned char>(c) < 0x20) errore("Valore inatteso");
                a_.aggiungi(c);
                ++i_;
                continue;
            }
            const char e = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
            if (tollerante_ && e == '"' && barraFinale(i_)) {
                a_.aggiungi('\\');
                i_ += 2;
                return a_.chiudi();
            }
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    a_.aggiungi(e);
                    i_ += 2;
                    continue;
                case 'b':
                    a_.aggiungi('\b');
                    i_ += 2;
                    continue;
                case 'f':
                    a_.aggiungi('\f');
                    i_ += 2;
                    continue;
                case 'n':
                    a_.aggiungi('\n');
                    i_ += 2;
                    continue;
                case 'r':
                    a_.aggiungi('\r');
                    i_ += 2;
                    continue;
                case 't':
                    a_.aggiungi('\t');
                    i_ += 2;
                    continue;
                case 'u':
                    if (const auto u = esadecimale4(s_, i_ + 2)) {
                        i_ += 6;
                        unicode(*u);
                        continue;
                    }
                    break;
                default:
                    break;
            }
            // In strict mode, any other escape is an error at the backslash, and so is a backslash
            // that ends the input.
            if (!tollerante_) errore("Valore inatteso");
            // An unknown escape keeps its backslash; the next character is read as itself.
            a_.aggiungi('\\');
            ++i_;
        }
    }

    void unicode(unsigned u) {
        if (u >= 0xD800 && u <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            if (const auto basso = esadecimale4(s_, i_ + 2);
                basso && *basso >= 0xDC00 && *basso <= 0xDFFF) {
                i_ += 6;
                aggiungiUtf8(a_, 0x10000 + ((u - 0xD800) << 10) + (*basso - 0xDC00));
                return;
            }
        }
        // UTF-8 cannot carry a lone surrogate.
        aggiungiUtf8(a_, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }

    std::string_view s_;
    bool tollerante_;
    Arena a_;
    std::size_t i_ = 0;
};

}  // namespace

DocumentoJson leggiJson(std::string_view testo) {
    return Lettore(testo, false).leggi();
}

DocumentoJson jsonTollerante(std::string_view testo) {
    return Lettore(testo, true).leggi();
}

}  // namespace tovrin
