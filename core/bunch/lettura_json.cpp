#include "core/bunch/lettura_json.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/crypto/errore.h"

namespace tovrin {

using Json = nlohmann::ordered_json;

namespace {

[[noreturn]] void malformato() {
    throw Errore("Testo JSON non valido.");
}

bool spazio(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool cifra(char c) {
    return c >= '0' && c <= '9';
}

int esadecimale(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void aggiungiUtf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (c >> 12)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (c >> 18)));
        s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Numbers outside what from_chars gives (underflow to zero or a subnormal), read as strtod
// reads them in the C locale, whatever locale the program runs in.
double comeStrtod(const std::string& testo) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(testo.c_str(), nullptr, c);
}

}  // namespace

class CursoreJson::Lettore {
  public:
    explicit Lettore(std::string_view t) : p_(t.data()), fine_(t.data() + t.size()) {}

    Json leggi() {
        // Members of the containers being read, innermost last; each container is built once,
        // at its closing bracket, with its exact size, so nothing is moved twice.
        std::size_t profondita = 0;
        Json valore;
        for (;;) {
            salta();
            if (p_ == fine_) malformato();
            switch (*p_) {
                case '{':
                case '[': {
                    const bool oggetto = *p_ == '{';
                    ++p_;
                    Cornice& c = apri(profondita++, oggetto);
                    salta();
                    if (p_ < fine_ && *p_ == (oggetto ? '}' : ']')) {
                        ++p_;
                        valore = chiudi(c);
                        --profondita;
                        break;
                    }
                    if (oggetto) c.chiave = chiave();
                    continue;
                }
                case '"':
                    valore = stringa();
                    break;
                case 't':
                    letterale("true");
                    valore = true;
                    break;
                case 'f':
                    letterale("false");
                    valore = false;
                    break;
                case 'n':
                    letterale("null");
                    valore = nullptr;
                    break;
                default:
                    valore = numero();
            }
            // A value is complete: it joins its container, which may then close, and so on.
            for (;;) {
                if (profondita == 0) return valore;
                Cornice& c = cornici_[profondita - 1];
                if (c.oggetto) {
                    c.membri.emplace_back(std::move(c.chiave), std::move(valore));
                } else {
                    c.elementi.push_back(std::move(valore));
                }
                salta();
                if (p_ == fine_) malformato();
                if (*p_ == ',') {
                    ++p_;
                    if (c.oggetto) c.chiave = chiave();
                    break;
                }
                if (*p_ != (c.oggetto ? '}' : ']')) malformato();
                ++p_;
                valore = chiudi(c);
                --profondita;
            }
        }
    }

    void salta() {
        while (p_ < fine_ && spazio(*p_))
            ++p_;
    }

    void letterale(std::string_view parola) {
        if (static_cast<std::size_t>(fine_ - p_) < parola.size() ||
            std::string_view(p_, parola.size()) != parola) {
            malformato();
        }
        p_ += parola.size();
    }

    struct Cornice {
        bool oggetto = false;
        std::string chiave;
        std::vector<std::pair<std::string, Json>> membri;
        std::vector<Json> elementi;
    };

    // The frame of a container at this depth; frames are kept for the next container there.
    Cornice& apri(std::size_t profondita, bool oggetto) {
        if (profondita == cornici_.size()) cornici_.emplace_back();
        Cornice& c = cornici_[profondita];
        c.oggetto = oggetto;
        c.membri.clear();
        c.elementi.clear();
        return c;
    }

    static Json chiudi(Cornice& c) {
        if (!c.oggetto) {
            Json::array_t a;
            a.reserve(c.elementi.size());
            std::move(c.elementi.begin(), c.elementi.end(), std::back_inserter(a));
            c.elementi.clear();
            return Json(std::move(a));
        }
        Json::object_t o;
        auto& coppie = static_cast<Json::object_t::Container&>(o);
        coppie.reserve(c.membri.size());
        // A repeated key keeps its first place and takes the last value. Large objects (maps
        // of many entries) find repeats through an index instead of a scan.
        std::unordered_map<std::string_view, std::size_t> indice;
        const bool grande = c.membri.size() > 16;
        for (auto& [k, v] : c.membri) {
            std::size_t dove = coppie.size();
            if (grande) {
                if (const auto it = indice.find(k); it != indice.end()) dove = it->second;
            } else {
                for (std::size_t i = 0; i < coppie.size(); ++i) {
                    if (coppie[i].first == k) dove = i;
                }
            }
            if (dove < coppie.size()) {
                coppie[dove].second = std::move(v);
                continue;
            }
            coppie.emplace_back(std::move(k), std::move(v));
            if (grande) indice.emplace(coppie.back().first, dove);
        }
        c.membri.clear();
        return Json(std::move(o));
    }

    // A key and its colon.
    std::string chiave() {
        salta();
        if (p_ == fine_ || *p_ != '"') malformato();
        std::string k = stringa();
        salta();
        if (p_ == fine_ || *p_ != ':') malformato();
        ++p_;
        return k;
    }

    std::string stringa() {
        ++p_;  // the opening quote
        const char* inizio = p_;
        // The common case: printable ASCII without escapes, copied whole. Eight bytes at a
        // time while none of them is a control, a quote, a backslash or beyond ASCII.
        constexpr std::uint64_t uni = 0x0101010101010101ULL;
        constexpr std::uint64_t alti = 0x8080808080808080ULL;
        while (fine_ - p_ >= 8) {
            std::uint64_t x;
            std::memcpy(&x, p_, 8);
            const std::uint64_t virgolette = x ^ (uni * '"');
            const std::uint64_t barre = x ^ (uni * '\\');
            const std::uint64_t speciali =
                (x | ((x - uni * 0x20) & ~x) | ((virgolette - uni) & ~virgolette) |
                 ((barre - uni) & ~barre)) &
                alti;
            if (speciali != 0) break;
            p_ += 8;
        }
        while (p_ < fine_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++p_;
        }
        std::string s(inizio, p_);
        for (;;) {
            if (p_ == fine_) malformato();
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return s;
            }
            if (c < 0x20) malformato();
            if (c == '\\') {
                escape(s);
            } else if (c >= 0x80) {
                utf8(s);
            } else {
                s.push_back(static_cast<char>(c));
                ++p_;
            }
        }
    }

    void escape(std::string& s) {
        ++p_;
        if (p_ == fine_) malformato();
        const char c = *p_++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                s.push_back(c);
                return;
            case 'b':
                s.push_back('\b');
                return;
            case 'f':
                s.push_back('\f');
                return;
            case 'n':
                s.push_back('\n');
                return;
            case 'r':
                s.push_back('\r');
                return;
            case 't':
                s.push_back('\t');
                return;
            case 'u':
                break;
            default:
                malformato();
        }
        char32_t u = quattroCifre();
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            if (fine_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') malformato();
            p_ += 2;
            const char32_t basso = quattroCifre();
            if (basso < 0xDC00 || basso > 0xDFFF) malformato();
            u = 0x10000 + ((u - 0xD800) << 10) + (basso - 0xDC00);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            malformato();
        }
        aggiungiUtf8(s, u);
    }

    char32_t quattroCifre() {
        if (fine_ - p_ < 4) malformato();
        char32_t u = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = esadecimale(*p_++);
            if (d < 0) malformato();
            u = u << 4 | static_cast<char32_t>(d);
        }
        return u;
    }

    // One well-formed UTF-8 sequence: no overlong forms, no surrogates, nothing past U+10FFFF.
    void utf8(std::string& s) {
        const auto b0 = static_cast<unsigned char>(*p_);
        int n = 0;
        unsigned char minimo = 0x80;
        unsigned char massimo = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            n = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            n = 2;
            if (b0 == 0xE0) minimo = 0xA0;
            if (b0 == 0xED) massimo = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            n = 3;
            if (b0 == 0xF0) minimo = 0x90;
            if (b0 == 0xF4) massimo = 0x8F;
        } else {
            malformato();
        }
        if (fine_ - p_ <= n) malformato();
        for (int i = 1; i <= n; ++i) {
            const auto b = static_cast<unsigned char>(p_[i]);
            const unsigned char lo = i == 1 ? minimo : 0x80;
            const unsigned char hi = i == 1 ? massimo : 0xBF;
            if (b < lo || b > hi) malformato();
        }
        s.append(p_, static_cast<std::size_t>(n + 1));
        p_ += n + 1;
    }

    Json numero() {
        const char* inizio = p_;
        if (p_ < fine_ && *p_ == '-') ++p_;
        if (p_ == fine_ || !cifra(*p_)) malformato();
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < fine_ && cifra(*p_))
                ++p_;
        }
        bool intero = true;
        if (p_ < fine_ && *p_ == '.') {
            intero = false;
            ++p_;
            if (p_ == fine_ || !cifra(*p_)) malformato();
            while (p_ < fine_ && cifra(*p_))
                ++p_;
        }
        if (p_ < fine_ && (*p_ == 'e' || *p_ == 'E')) {
            intero = false;
            ++p_;
            if (p_ < fine_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == fine_ || !cifra(*p_)) malformato();
            while (p_ < fine_ && cifra(*p_))
                ++p_;
        }
        if (intero) {
            if (*inizio == '-') {
                std::int64_t v = 0;
                const auto r = std::from_chars(inizio, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return Json(v);
            } else {
                std::uint64_t v = 0;
                const auto r = std::from_chars(inizio, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return Json(v);
            }
            // Too large for 64 bits: a floating-point number, as the reference parser gives.
        }
        double d = 0;
        const auto r = std::from_chars(inizio, p_, d);
        if (r.ec == std::errc::result_out_of_range) {
            d = comeStrtod(std::string(inizio, p_));
        } else if (r.ec != std::errc() || r.ptr != p_) {
            malformato();
        }
        if (!std::isfinite(d)) malformato();
        return Json(d);
    }

    const char* p_;
    const char* fine_;
    std::vector<Cornice> cornici_;
};

CursoreJson::CursoreJson(std::string_view testo) {
    // A byte order mark is dropped, as text decoding does before parsing.
    if (testo.starts_with("\xef\xbb\xbf")) testo.remove_prefix(3);
    lettore_ = std::make_unique<Lettore>(testo);
}

CursoreJson::~CursoreJson() = default;

char CursoreJson::prossimo() {
    lettore_->salta();
    return lettore_->p_ == lettore_->fine_ ? '\0' : *lettore_->p_;
}

void CursoreJson::atteso(char c) {
    if (prossimo() != c) malformato();
    ++lettore_->p_;
}

void CursoreJson::apriOggetto() {
    atteso('{');
    primo_.push_back(true);
}

bool CursoreJson::chiave(std::string& k) {
    if (primo_.empty()) malformato();
    if (prossimo() == '}') {
        ++lettore_->p_;
        primo_.pop_back();
        return false;
    }
    if (!primo_.back()) atteso(',');
    primo_.back() = false;
    if (prossimo() != '"') malformato();
    k = lettore_->stringa();
    atteso(':');
    return true;
}

void CursoreJson::apriArray() {
    atteso('[');
    primo_.push_back(true);
}

bool CursoreJson::altroElemento() {
    if (primo_.empty()) malformato();
    if (prossimo() == ']') {
        ++lettore_->p_;
        primo_.pop_back();
        return false;
    }
    if (!primo_.back()) atteso(',');
    primo_.back() = false;
    return true;
}

std::string CursoreJson::stringa() {
    if (prossimo() != '"') malformato();
    return lettore_->stringa();
}

Json CursoreJson::valore() {
    return lettore_->leggi();
}

void CursoreJson::fine() {
    if (prossimo() != '\0' || !primo_.empty()) malformato();
}

Json leggiJson(std::string_view testo) {
    CursoreJson cursore(testo);
    Json v = cursore.valore();
    cursore.fine();
    return v;
}

}  // namespace tovrin
