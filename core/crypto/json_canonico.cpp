/*
 * Serialises nlohmann ordered_json values into one fixed byte form. scrivi walks the value
 * recursively. It sends strings and keys through scriviTestoJson, which copies plain ASCII at once
 * and otherwise checks UTF-8 and escapes. Floats go through scriviNumeroDecimale. testoTupla
 * writes compact text, while testoIndentato and fileCanonico use two-space indentation with a
 * final line feed. Invalid UTF-8, a non-finite number, or a binary or discarded value throws
 * Errore instead of returning text.
 */
#include "core/crypto/json_canonico.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"

namespace tovrin {

namespace {

// True when every byte is printable ASCII other than a quote or a backslash: the text goes
// out as it is. Eight bytes at a time, as most text written is such.
bool senzaEscape(std::string_view s) {
    // Bit tricks on eight bytes at once: only whether the result is zero matters, so borrows
    // between bytes cannot hide a match.
    constexpr std::uint64_t uni = 0x0101010101010101ULL;
    constexpr std::uint64_t alti = 0x8080808080808080ULL;
    // Sets a top bit when some byte of x is zero. XOR with a repeated character turns every byte
    // equal to that character into zero.
    const auto zeroIn = [](std::uint64_t x) { return (x - uni) & ~x & alti; };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t x;
        // memcpy avoids unaligned and aliasing reads, and byte order does not matter because only
        // zero against nonzero is tested.
        std::memcpy(&x, s.data() + i, 8);
        // Below 0x20 (sets the top bit after subtracting), at or above 0x80, '"', '\\'.
        const std::uint64_t segnali = ((x - uni * 0x20) & ~x & alti) | (x & alti) |
                                      zeroIn(x ^ (uni * '"')) | zeroIn(x ^ (uni * '\\'));
        // Example: byte 0x0a minus 0x20 wraps to 0xea, and with ~0x0a = 0xf5 the top bit survives,
        // so it is flagged. A space gives 0x00 and is not flagged.
        if (segnali != 0) return false;
    }
    // The tail of fewer than 8 bytes is checked one byte at a time.
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

void scriviStringaJson(std::string& out, std::string_view s) {
    out.push_back('"');
    // Runs of characters that need no escape go in whole.
    std::size_t da = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Bytes from 0x20 upward, including DEL and every UTF-8 multibyte byte, stay in the
        // pending run unchanged.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the run [da, i) before writing the escape.
        out.append(s.data() + da, i - da);
        da = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                char esc[7];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            }
        }
    }
    // Flushes the run after the last escaped byte, or the whole text when nothing needed an
    // escape.
    out.append(s.data() + da, s.size() - da);
    out.push_back('"');
}

bool scriviTestoJson(std::string& out, std::string_view s) {
    // All-printable ASCII is already valid UTF-8, so the fast path skips both validation and
    // escaping.
    if (senzaEscape(s)) {
        out += '"';
        out += s;
        out += '"';
        return true;
    }
    // The check runs before anything is written, so out is unchanged when false is returned.
    if (!utf8Valido(s)) return false;
    scriviStringaJson(out, s);
    return true;
}

namespace {

using Json = nlohmann::ordered_json;

void scriviStringa(std::string& out, const std::string& s) {
    if (!scriviTestoJson(out, s)) throw Errore("Testo UTF-8 non valido in un valore da firmare.");
}

// A fraction as the page's scripts write numbers: the shortest digits that read back the same
// value, in plain or exponent form by the same thresholds, so both sides agree on the bytes.
void scriviNumeroDecimale(std::string& out, double d) {
    // JSON has no NaN or infinity.
    if (!std::isfinite(d)) throw Errore("Numero non rappresentabile in JSON.");
    // This also catches -0.0, which is written as 0.
    if (d == 0) {
        out += '0';
        return;
    }
    if (d < 0) {
        out += '-';
        d = -d;
    }
    char buf[64];
    // Scientific form with no precision gives the shortest digits that read back as the same
    // double, for example 1.23456e+02.
    const auto fine = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
    const std::string_view sci(buf, static_cast<std::size_t>(fine - buf));  // d.ddde+XX
    const auto e = sci.find('e');
    std::string cifre(sci.substr(0, e));
    std::erase(cifre, '.');
    const int k = static_cast<int>(cifre.size());
    // cifre holds the significant digits without the point, k counts them, and n is the exponent
    // plus one, that is, where the point falls after the first digit. For 123.456: cifre is
    // "123456", k is 6 and n is 3.
    const int n = std::stoi(std::string(sci.substr(e + 1))) + 1;
    // A whole number: 1e20 gives cifre "1", k = 1 and n = 21, so it is written as 1 followed by
    // twenty zeros. 1e21 has n = 22 and falls to the exponent form.
    if (k <= n && n <= 21) {
        out += cifre;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(cifre, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(cifre, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += cifre;
    } else {
        out += cifre[0];
        if (k > 1) {
            out += '.';
            out.append(cifre, 1);
        }
        // The exponent is rewritten without to_chars' leading zero, so e-07 becomes e-7 and e+308
        // stays.
        out += n - 1 >= 0 ? "e+" : "e-";
        out += std::to_string(std::abs(n - 1));
    }
}

void scrivi(std::string& out, const Json& v, int rientro, int livello) {
    const auto aCapo = [&](int l) {
        // In compact mode no line breaks or indentation are written.
        if (rientro == 0) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(rientro * l), ' ');
    };
    switch (v.type()) {
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            // Integers are always written plainly in decimal, never in exponent form.
            out += std::to_string(v.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            scriviNumeroDecimale(out, v.get<double>());
            return;
        case Json::value_t::string:
            scriviStringa(out, v.get_ref<const std::string&>());
            return;
        case Json::value_t::array: {
            // Empty containers stay on one line even in indented output.
            if (v.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool primo = true;
            for (const auto& e : v) {
                if (!primo) out.push_back(',');
                primo = false;
                // Each element goes on its own line one level deeper, and the closing bracket
                // returns to the current level.
                aCapo(livello + 1);
                scrivi(out, e, rientro, livello + 1);
            }
            aCapo(livello);
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool primo = true;
            // ordered_json keeps insertion order, so fields come out as they were stored.
            for (const auto& [chiave, valore] : v.items()) {
                if (!primo) out.push_back(',');
                primo = false;
                aCapo(livello + 1);
                // Keys pass the same UTF-8 check and escaping as values.
                scriviStringa(out, chiave);
                out += rientro == 0 ? ":" : ": ";
                scrivi(out, valore, rientro, livello + 1);
            }
            aCapo(livello);
            out.push_back('}');
            return;
        }
        // Binary and discarded values leave the switch and reach the throw below.
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    throw Errore("Valore non rappresentabile in JSON.");
}

}  // namespace

std::string testoTupla(const Json& tupla) {
    std::string out;
    scrivi(out, tupla, 0, 0);
    return out;
}

std::string testoIndentato(const Json& valore) {
    std::string out;
    scrivi(out, valore, 2, 0);
    // A scalar also gets the final line feed, so "x" becomes "\"x\"\n".
    out.push_back('\n');
    return out;
}

Byte fileCanonico(const Json& valore) {
    return testoInByte(testoIndentato(valore));
}

}  // namespace tovrin
