/*
 * Turns loosely formed XML into a NodoXml tree without ever failing. Lettore walks the input once
 * with the cursor i_, keeping a stack of open elements whose top receives every new text and
 * child. All decoded texts and attribute values go into one Arena sized to the input, and the
 * nodes hold only views into it, so the arena is handed to DocumentoXml together with the root.
 * Markup that cannot be read, such as unclosed tags, missing quotes or unknown references, is kept
 * as text or cut at the end of input rather than rejected.
 */
#include "app/io/xml_tollerante.h"

#include <cstring>
#include <optional>

namespace tovrin {

namespace {

// Nesting deeper than this is read flat: no export comes close.
constexpr std::size_t kProfonditaMassima = 64;

// Only ASCII letters are folded; other bytes, UTF-8 among them, pass unchanged.
char minuscola(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string minuscolo(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = minuscola(c);
    return r;
}

bool spazio(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A reference at s[i] ('&'): its length and the character, or nothing when it is not one of
// ours (it then stays as written).
std::optional<std::pair<std::size_t, char32_t>> riferimento(std::string_view s, std::size_t i) {
    const std::size_t fine = s.find(';', i);
    // The reference may span at most 12 characters from '&' to ';', which bounds the scan; without
    // a ';' the '&' stays literal.
    if (fine == std::string_view::npos || fine - i > 12) return std::nullopt;
    const std::string_view nome = s.substr(i + 1, fine - i - 1);
    // n counts '&' through ';': for "&#x41;" it is 6, and the digits "41" give 4·16 + 1 = 65.
    const std::size_t n = fine - i + 1;
    if (nome == "amp") return std::pair{n, U'&'};
    if (nome == "lt") return std::pair{n, U'<'};
    if (nome == "gt") return std::pair{n, U'>'};
    if (nome == "quot") return std::pair{n, U'"'};
    if (nome == "apos") return std::pair{n, U'\''};
    if (nome.size() < 2 || nome[0] != '#') return std::nullopt;
    const bool esa = nome[1] == 'x' || nome[1] == 'X';
    const std::string_view cifre = nome.substr(esa ? 2 : 1);
    if (cifre.empty()) return std::nullopt;
    char32_t c = 0;
    for (const char d : cifre) {
        int v = -1;
        if (d >= '0' && d <= '9')
            v = d - '0';
        else if (esa && d >= 'a' && d <= 'f')
            v = d - 'a' + 10;
        else if (esa && d >= 'A' && d <= 'F')
            v = d - 'A' + 10;
        if (v < 0) return std::nullopt;
        c = c * (esa ? 16 : 10) + static_cast<char32_t>(v);
        // Checking after each digit keeps c at most 0x10FFFF before the next multiply, so it
        // cannot overflow; a larger value leaves the reference as written.
        if (c > 0x10FFFF) return std::nullopt;
    }
    // NUL and the surrogate range become U+FFFD, so aggiungiUtf8 is given only encodable code
    // points.
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    return std::pair{n, c};
}

void aggiungiGrezzo(std::string_view s, Arena& a) {
    for (const char c : s)
        a.aggiungi(c == '\v' ? '\n' : c);
}

void decodifica(std::string_view s, Arena& a) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t e = s.find('&', i);
        // Text before the next '&' is copied raw; without one, the rest is copied and decoding
        // ends.
        aggiungiGrezzo(s.substr(i, e == std::string_view::npos ? s.size() - i : e - i), a);
        if (e == std::string_view::npos) return;
        if (const auto r = riferimento(s, e)) {
            // A vertical tab written as a reference becomes a line feed too, like a raw one.
            aggiungiUtf8(a, r->second == U'\v' ? U'\n' : r->second);
            i = e + r->first;
        } else {
            a.aggiungi('&');
            i = e + 1;
        }
    }
}

class Lettore {
  public:
    // The arena has as many bytes as the input: decoding never lengthens a slice and the slices do
    // not overlap, so every text fits.
    explicit Lettore(std::string_view s) : s_(s), a_(s.size()) {}

    DocumentoXml leggi() {
        NodoXml radice;
        // Only the top of the stack ever gets children, so the pointers below it, into their
        // parents' figli, are not moved by a push_back.
        std::vector<NodoXml*> pila{&radice};
        while (i_ < s_.size()) {
            if (s_[i_] != '<') {
                const std::size_t fine = s_.find('<', i_);
                const std::string_view t = s_.substr(
                    i_, fine == std::string_view::npos ? std::string_view::npos : fine - i_);
                i_ += t.size();
                decodifica(t, a_);
                if (const auto v = a_.chiudi(); !v.empty()) pila.back()->testi.push_back(v);
                continue;
            }
            // The longer openers are tested before "<!", which would also match comments and
            // CDATA.
            if (inizia("<!--")) {
                salta("-->");
            } else if (inizia("<![CDATA[")) {
                // 9 is the length of "<![CDATA["; the content is copied without entity decoding,
                // and an unterminated section runs to the end.
                const std::size_t fine = s_.find("]]>", i_ + 9);
                const std::string_view t =
                    s_.substr(i_ + 9, fine == std::string_view::npos ? std::string_view::npos
                                                                     : fine - i_ - 9);
                aggiungiGrezzo(t, a_);
                // An empty section adds no piece.
                if (const auto v = a_.chiudi(); !v.empty()) pila.back()->testi.push_back(v);
                i_ = fine == std::string_view::npos ? s_.size() : fine + 3;
            } else if (inizia("<?")) {
                salta("?>");
            } else if (inizia("<!")) {
                // A declaration (a DTD among them) is skipped whole, never read.
                salta(">");
            } else if (inizia("</")) {
                chiusura(pila);
            } else {
                apertura(pila);
            }
        }
        return DocumentoXml(std::move(a_), std::move(radice));
    }

  private:
    bool inizia(std::string_view t) const { return s_.substr(i_, t.size()) == t; }

    void salta(std::string_view fine) {
        // The search starts two characters in, so the opener's own characters are not taken as the
        // terminator; without one, the rest of the input is skipped.
        const std::size_t f = s_.find(fine, i_ + 2);
        i_ = f == std::string_view::npos ? s_.size() : f + fine.size();
    }

    std::string_view nome() {
        const std::size_t inizio = i_;
        // A name stops at a space, '>', '/', '=' or '<', so it may be empty.
        while (i_ < s_.size() && !spazio(s_[i_]) && s_[i_] != '>' && s_[i_] != '/' &&
               s_[i_] != '=' && s_[i_] != '<') {
            ++i_;
        }
        return s_.substr(inizio, i_ - inizio);
    }

    void spazi() {
        while (i_ < s_.size() && spazio(s_[i_]))
            ++i_;
    }

    void chiusura(std::vector<NodoXml*>& pila) {
        i_ += 2;
        const std::string n = minuscolo(nome());
        const std::size_t fine = s_.find('>', i_);
        i_ = fine == std::string_view::npos ? s_.size() : fine + 1;
        // The stack is searched from the top down to index 1, so the root is never popped. A match
        // pops that element and everything above it: root, a, b, c and "</b>" leave root, a. An
        // unmatched name changes nothing.
        for (std::size_t k = pila.size(); k-- > 1;) {
            if (pila[k]->nome == n) {
                pila.resize(k);
                return;
            }
        }
    }

    void apertura(std::vector<NodoXml*>& pila) {
        ++i_;
        const std::string_view n = nome();
        if (n.empty()) {
            // A lone "<" is text.
            pila.back()->testi.push_back(a_.copia("<"));
            return;
        }
        NodoXml nodo;
        nodo.nome = minuscolo(n);
        bool vuoto = false;
        // Each pass reads one attribute, a stray character or the end of the tag; a '<' ends a tag
        // left unclosed, so the next tag is read.
        for (;;) {
            spazi();
            if (i_ >= s_.size()) break;
            if (s_[i_] == '>') {
                ++i_;
                break;
            }
            if (s_[i_] == '/') {
                ++i_;
                if (i_ < s_.size() && s_[i_] == '>') {
                    ++i_;
                    vuoto = true;
                    break;
                }
                // A '/' not followed by '>' is skipped.
                continue;
            }
            if (s_[i_] == '<') break;
            const std::string_view an = nome();
            if (an.empty()) {
                // A character that cannot start a name, such as a lone '=', is skipped.
                ++i_;
                continue;
            }
            spazi();
            std::string_view valore;
            // An attribute without '=' keeps an empty value.
            if (i_ < s_.size() && s_[i_] == '=') {
                ++i_;
                spazi();
                if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
                    const char q = s_[i_++];
                    const std::size_t fine = s_.find(q, i_);
                    // A missing closing quote makes the value run to the end of the input.
                    const std::size_t f = fine == std::string_view::npos ? s_.size() : fine;
                    decodifica(s_.substr(i_, f - i_), a_);
                    valore = a_.chiudi();
                    i_ = fine == std::string_view::npos ? s_.size() : fine + 1;
                } else {
                    const std::size_t inizio = i_;
                    while (i_ < s_.size() && !spazio(s_[i_]) && s_[i_] != '>')
                        ++i_;
                    decodifica(s_.substr(inizio, i_ - inizio), a_);
                    valore = a_.chiudi();
                }
            }
            nodo.attributi.emplace_back(minuscolo(an), valore);
        }
        NodoXml& genitore = *pila.back();
        genitore.figli.push_back(std::move(nodo));
        // At the depth limit the element is still added to the top but not opened, so its content
        // goes to that top element; self-closed elements are never opened.
        if (!vuoto && pila.size() < kProfonditaMassima) pila.push_back(&genitore.figli.back());
    }

    std::string_view s_;
    Arena a_;
    std::size_t i_ = 0;
};

}  // namespace

// Names are compared exactly and stored in lower case, so callers pass lower case; the first match
// wins.
const std::string_view* NodoXml::attributo(std::string_view n) const {
    for (const auto& [nomeAttributo, valore] : attributi)
        if (nomeAttributo == n) return &valore;
    return nullptr;
}

const NodoXml* NodoXml::figlio(std::string_view n) const {
    for (const NodoXml& f : figli)
        if (f.nome == n) return &f;
    return nullptr;
}

const NodoXml* NodoXml::discendente(std::string_view n, std::string_view salta) const {
    for (const NodoXml& f : figli) {
        // Depth first in document order: a child is compared before its subtree is searched, and
        // an element named `salta` may itself be returned but is not searched.
        if (f.nome == n) return &f;
        if (!salta.empty() && f.nome == salta) continue;
        if (const NodoXml* d = f.discendente(n, salta)) return d;
    }
    return nullptr;
}

std::string NodoXml::testo() const {
    std::string t;
    for (const std::string_view p : testi)
        t += p;
    return t;
}

BufferSicuro NodoXml::testoSicuro() const {
    // With several pieces the total size is summed and each piece is copied in order; empty pieces
    // are skipped, and no pieces give a zero-size buffer.
    if (testi.size() == 1) return BufferSicuro::daTesto(testi[0]);
    std::size_t n = 0;
    for (const std::string_view p : testi)
        n += p.size();
    BufferSicuro b(n);
    std::size_t k = 0;
    for (const std::string_view p : testi) {
        if (p.empty()) continue;
        std::memcpy(b.data() + k, p.data(), p.size());
        k += p.size();
    }
    return b;
}

DocumentoXml leggiXml(std::string_view testo) {
    return Lettore(testo).leggi();
}

std::string_view decodificaXml(std::string_view grezzo, Arena& arena) {
    decodifica(grezzo, arena);
    return arena.chiudi();
}

}  // namespace tovrin
