/*
 * Encodes and parses the single-file container. scorriBlocchi walks the blocks after the
 * signature, trying each header with the fast canonical reader and then the general JSON one, and
 * stops at the first cut or unreadable point; leggiBlocchi and trovaBlocco are its two uses.
 * bloccoValidoDopo instead tries every byte offset past a damaged point. codificaBlocco writes the
 * canonical header, and scriviFile, used by unisciFile and fileLapide, drops repeated names.
 */
#include "replication/places/formato_file.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/bunch/lettura_json.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/percorsi.h"

namespace tovrin {

namespace {

// Big-endian 32-bit read; callers check that four bytes remain first.
std::uint32_t leggi32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void scrivi32(Byte& out, std::uint32_t n) {
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
}

// The name and fingerprint are optional because the general reader accepts headers that lack them
// or hold non-text values; the full walk counts such blocks as scartati.
struct TestataBlocco {
    std::optional<std::string> nome;  // when `n` is text
    std::uint64_t lunghezza = 0;
    std::optional<std::string> impronta;  // when `h` is text
};

bool cifraDec(char c) {
    return c >= '0' && c <= '9';
}

// The form every writer produces, {"n":"seg/…","l":123,"h":"<32 hex>"}, read without a JSON
// parser: the common case must cost little more than hashing the data. Anything else goes to
// the general reader.
std::optional<TestataBlocco> testataCanonica(std::string_view t) {
    // The fixed text around the name, the length and the fingerprint; any other spacing or member
    // order falls to the general reader.
    constexpr std::string_view a = R"({"n":")", b = R"(","l":)", c = R"(,"h":")", d = R"("})";
    if (!t.starts_with(a) || !t.ends_with(d)) return std::nullopt;
    t.remove_prefix(a.size());
    t.remove_suffix(d.size());
    const auto finenome = t.find('"');
    if (finenome == std::string_view::npos) return std::nullopt;
    const std::string_view nome = t.substr(0, finenome);
    if (!percorsoValido(nome)) return std::nullopt;  // escapes and odd names: general reader
    t.remove_prefix(finenome);
    if (!t.starts_with(b)) return std::nullopt;
    t.remove_prefix(b.size());
    std::size_t cifre = 0;
    while (cifre < t.size() && cifraDec(t[cifre]))
        ++cifre;
    // At most 15 digits keeps l below 10^15, so l * 10 never overflows; a leading zero, as in 07,
    // is not the form writers produce.
    if (cifre == 0 || cifre > 15 || (cifre > 1 && t[0] == '0')) return std::nullopt;
    std::uint64_t l = 0;
    for (std::size_t i = 0; i < cifre; ++i)
        l = l * 10 + static_cast<std::uint64_t>(t[i] - '0');
    t.remove_prefix(cifre);
    if (!t.starts_with(c)) return std::nullopt;
    t.remove_prefix(c.size());
    // With d already cut off, exactly the fingerprint remains: 32 lowercase hex digits, so an
    // uppercase one goes to the general reader.
    if (t.size() != 32) return std::nullopt;
    for (char x : t) {
        if (!cifraDec(x) && !(x >= 'a' && x <= 'f')) return std::nullopt;
    }
    return TestataBlocco{std::string(nome), l, std::string(t)};
}

// Any other header: valid UTF-8 JSON object whose `l` is a whole number of 0 or more.
// Nothing means unreadable.
std::optional<TestataBlocco> testataGenerica(std::string_view t) {
    const auto v =
        leggiJsonOScarto(VistaByte(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
    if (!v.is_object()) return std::nullopt;
    auto l = v.find("l");
    if (l == v.end() || !l->is_number()) return std::nullopt;
    TestataBlocco testata;
    // A non-negative integer normally parses as unsigned; the signed branch refuses negatives, as
    // with an l of -1.
    if (l->is_number_unsigned()) {
        testata.lunghezza = l->get<std::uint64_t>();
    } else if (l->is_number_integer()) {
        if (l->get<std::int64_t>() < 0) return std::nullopt;
        testata.lunghezza = l->get<std::uint64_t>();
    } else {
        // Floating values must be whole and non-negative: 1e3 gives 1000, while 1.5 is refused.
        // Casting a double at or past 2^64 to uint64_t is undefined, so such a value becomes
        // UINT64_MAX.
        const double d = l->get<double>();
        if (!std::isfinite(d) || d < 0 || std::trunc(d) != d) return std::nullopt;
        // Past 2^64 no file can hold it: a length no later check can satisfy.
        testata.lunghezza =
            d >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(d);
    }
    // A missing or non-text n or h leaves the field empty instead of refusing the header, so the
    // block can still be stepped over by its length.
    if (auto n = v.find("n"); n != v.end() && n->is_string()) testata.nome = n->get<std::string>();
    if (auto h = v.find("h"); h != v.end() && h->is_string()) {
        testata.impronta = h->get<std::string>();
    }
    return testata;
}

// The walk of leggiBlocchi. With `cercato`, only the first sound block of that name is kept
// and the walk stops there; the fingerprints of other names are not computed, since a bad
// one never changes where the walk stops.
LetturaFile scorriBlocchi(VistaByte file, std::optional<std::string_view> cercato) {
    const auto firma =
        VistaByte(reinterpret_cast<const std::uint8_t*>(kFirmaFile.data()), kFirmaFile.size());
    // Also covers files shorter than the signature, an empty one included.
    if (file.size() < firma.size() || !std::equal(firma.begin(), firma.end(), file.begin())) {
        throw ErroreLuogo("Non è un file di un Bunch tovrin (firma mancante).");
    }
    LetturaFile r;
    std::size_t pos = firma.size();
    const std::size_t n = file.size();
    for (;;) {
        // Set before each step, so it ends at the end of the last complete block, whether that
        // block was sound or scartato.
        r.fine = pos;
        if (pos == n) break;
        if (n - pos < 4) {
            r.troncato = true;
            break;
        }
        const std::uint32_t h = leggi32(file.data() + pos);
        // A length of 0, as after a tombstone, or one above 65536 cannot be a header, so the rest
        // is unreadable rather than cut.
        if (h == 0 || h > kMassimaTestataBlocco) {
            r.illeggibile = true;
            // A crash on some file systems leaves the space it had reserved as zeros.
            r.codaDiZeri = std::all_of(file.begin() + static_cast<std::ptrdiff_t>(pos), file.end(),
                                       [](std::uint8_t b) { return b == 0; });
            break;
        }
        // Written as a subtraction from the remaining size so that pos + 4 + h cannot overflow;
        // the data check below does the same.
        if (n - pos - 4 < h) {
            r.troncato = true;
            break;
        }
        const std::string_view testo(reinterpret_cast<const char*>(file.data() + pos + 4), h);
        auto testata = testataCanonica(testo);
        if (!testata) testata = testataGenerica(testo);
        if (!testata) {
            r.illeggibile = true;
            break;
        }
        const std::size_t inizioDati = pos + 4 + h;
        // A clamped UINT64_MAX length, as from 1e300, fails here as a cut and never reaches
        // subspan.
        if (n - inizioDati < testata->lunghezza) {
            r.troncato = true;
            break;
        }
        const auto dati = file.subspan(inizioDati, static_cast<std::size_t>(testata->lunghezza));
        pos = inizioDati + dati.size();
        // By this point pos has already moved past the block, so a block of another name is
        // skipped without hashing and without being counted.
        if (cercato && testata->nome != cercato) continue;
        // A sound block needs a valid name and a text fingerprint equal to improntaDi of its data;
        // any other block is counted and the walk goes on.
        if (testata->nome && percorsoValido(*testata->nome) && testata->impronta &&
            improntaDi(dati) == *testata->impronta) {
            r.blocchi.push_back({std::move(*testata->nome), dati});
            if (cercato) break;
        } else {
            ++r.scartati;
        }
    }
    return r;
}

}  // namespace

LetturaFile leggiBlocchi(VistaByte file) {
    return scorriBlocchi(file, std::nullopt);
}

// Stops at the first sound block named nome; a damaged earlier copy of the same name does not end
// the search.
std::optional<VistaByte> trovaBlocco(VistaByte file, std::string_view nome) {
    LetturaFile r = scorriBlocchi(file, nome);
    if (r.blocchi.empty()) return std::nullopt;
    return r.blocchi.front().dati;
}

bool bloccoValidoDopo(VistaByte file, std::size_t da) {
    const std::size_t n = file.size();
    // Tries every offset after da where five bytes fit a length and an opening brace; the brace
    // test rules out most offsets before any parse.
    for (std::size_t pos = da + 1; pos + 5 <= n; ++pos) {
        if (file[pos + 4] != '{') continue;  // every header is a JSON object
        const std::uint32_t h = leggi32(file.data() + pos);
        // A bad candidate only moves the search on by one byte, since most offsets here are not
        // block starts.
        if (h == 0 || h > kMassimaTestataBlocco || n - pos - 4 < h) continue;
        const std::string_view testo(reinterpret_cast<const char*>(file.data() + pos + 4), h);
        auto testata = testataCanonica(testo);
        if (!testata) testata = testataGenerica(testo);
        const std::size_t inizioDati = pos + 4 + h;
        if (!testata || n - inizioDati < testata->lunghezza || !testata->nome ||
            !percorsoValido(*testata->nome) || !testata->impronta) {
            continue;
        }
        const auto dati = file.subspan(inizioDati, static_cast<std::size_t>(testata->lunghezza));
        if (improntaDi(dati) == *testata->impronta) return true;
    }
    return false;
}

Byte codificaBlocco(std::string_view nome, VistaByte dati) {
    // ordered_json keeps n, l and h in that order, giving the form testataCanonica reads, as
    // FormatoFile.ExactBlockBytes checks.
    nlohmann::ordered_json testata = nlohmann::ordered_json::object();
    testata["n"] = std::string(nome);
    testata["l"] = dati.size();
    testata["h"] = improntaDi(dati);
    const std::string testo = testoTupla(testata);
    Byte out;
    out.reserve(4 + testo.size() + dati.size());
    scrivi32(out, static_cast<std::uint32_t>(testo.size()));
    out.insert(out.end(), testo.begin(), testo.end());
    out.insert(out.end(), dati.begin(), dati.end());
    return out;
}

Byte scriviFile(const std::vector<BloccoDaScrivere>& blocchi) {
    Byte out(kFirmaFile.begin(), kFirmaFile.end());
    // Views into the names held by blocchi, which outlive the loop; a repeated name keeps its
    // first data.
    std::unordered_set<std::string_view> scritti;
    for (const auto& b : blocchi) {
        if (!scritti.insert(b.nome).second) continue;
        const Byte codificato = codificaBlocco(b.nome, b.dati);
        out.insert(out.end(), codificato.begin(), codificato.end());
    }
    return out;
}

Byte unisciFile(std::optional<VistaByte> primo, std::optional<VistaByte> secondo) {
    std::vector<BloccoDaScrivere> blocchi;
    LetturaFile a, b;
    // Only the sound blocks of each file are carried over, so damaged parts and tails are left
    // out; a missing file adds nothing.
    if (primo) a = leggiBlocchi(*primo);
    if (secondo) b = leggiBlocchi(*secondo);
    for (const auto& x : a.blocchi)
        blocchi.push_back({x.nome, x.dati});
    for (const auto& x : b.blocchi)
        blocchi.push_back({x.nome, x.dati});  // repeats skipped
    return scriviFile(blocchi);
}

Byte fileLapide(const nlohmann::ordered_json& lapide) {
    const Byte dati = fileCanonico(lapide);
    Byte out = scriviFile({{blocchi::kLapide, dati}});
    // The four zeros read back as a header length of 0, so a parse marks the file unreadable right
    // after lapide.json.
    out.insert(out.end(), 4, 0);
    return out;
}

}  // namespace tovrin
