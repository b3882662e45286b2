/*
 * Builds and parses the names of blocks inside a replica. Every family whose name ends in a suffix
 * goes through dividi, which checks the suffix, the 32 lowercase hex fingerprint and the '_'
 * before it, and hands back the prefix for the family's own check. riconosciBlocco matches the
 * three fixed names whole, or else splits the path at its first '/' and applies the pattern of
 * that folder. bloccoIntegro then compares the bytes' fingerprint with the one carried by the
 * name.
 */
#include "core/bunch/nomi_blocchi.h"

#include "core/bunch/base36.h"
#include "core/crypto/impronte.h"

namespace tovrin {

namespace {

// Lowercase ASCII letters and digits only, the base-36 alphabet; upper case is refused.
bool minuscolaOCifra(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}
// Lowercase hex only, so "ABCDEF" in a fingerprint makes the name unrecognised.
bool esadecimale(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

template <typename Classe>
bool tutti(std::string_view s, Classe classe) {
    for (char c : s) {
        if (!classe(c)) return false;
    }
    return true;
}

bool improntaValida(std::string_view s) {
    return s.size() == 32 && tutti(s, esadecimale);
}

// "<prefix>_<32 hex><suffix>" where the prefix is checked by the caller; gives the prefix
// and the fingerprint.
struct Parti {
    std::string_view prima;
    std::string_view impronta;
};
// The length check guarantees room for '_', 32 characters and the suffix, so none of the substr
// calls below can underflow. Example: "abc_" + 32 hex + ".tv" gives prima "abc"; "_" + 32 hex +
// ".tv" gives an empty prima, which callers must reject themselves.
std::optional<Parti> dividi(std::string_view nome, std::string_view suffisso) {
    if (nome.size() < 1 + 32 + suffisso.size() || !nome.ends_with(suffisso)) return std::nullopt;
    const std::string_view senza = nome.substr(0, nome.size() - suffisso.size());
    const std::string_view impronta = senza.substr(senza.size() - 32);
    const std::string_view prima = senza.substr(0, senza.size() - 32);
    // A separator other than '_' before the fingerprint, such as '-', makes the whole name
    // unrecognised.
    if (!prima.ends_with('_') || !improntaValida(impronta)) return std::nullopt;
    return Parti{prima.substr(0, prima.size() - 1), impronta};
}

}  // namespace

// 23 = 9 + 1 + 4 + 1 + 8: the dots sit at offsets 9 and 14, and substr(15) is the 8-character
// device part.
bool hlcValido(std::string_view h) noexcept {
    return h.size() == 23 && h[9] == '.' && h[14] == '.' &&
           tutti(h.substr(0, 9), minuscolaOCifra) && tutti(h.substr(10, 4), minuscolaOCifra) &&
           tutti(h.substr(15), minuscolaOCifra);
}

// Neither part is checked here; a name built from a bad clock or fingerprint is refused by
// leggiNomeSegmento.
std::string nomeSegmento(std::string_view hlc, std::string_view impronta) {
    std::string s(hlc);
    s.push_back('_');
    s.append(impronta);
    s.append(".tv");
    return s;
}

std::optional<NomeSegmento> leggiNomeSegmento(std::string_view nome) {
    auto parti = dividi(nome, ".tv");
    // The prefix must be a whole clock value, so a segment name with an 8-character millisecond
    // field is not recognised.
    if (!parti || !hlcValido(parti->prima)) return std::nullopt;
    return NomeSegmento{std::string(parti->prima), std::string(parti->impronta)};
}

std::string nomeDeposito(std::uint64_t ms, std::string_view impronta) {
    return inBase36(ms, 9) + "_" + std::string(impronta) + ".tvd";
}

std::optional<std::string> improntaDeposito(std::string_view nome) {
    auto parti = dividi(nome, ".tvd");
    // Exactly nine base-36 characters, the width nomeDeposito writes.
    if (!parti || parti->prima.size() != 9 || !tutti(parti->prima, minuscolaOCifra)) {
        return std::nullopt;
    }
    return std::string(parti->impronta);
}

std::optional<std::string> improntaFileJson(std::string_view nome) {
    // Exactly 37 characters, so no prefix may come before the fingerprint.
    if (nome.size() != 32 + 5 || !nome.ends_with(".json")) return std::nullopt;
    const std::string_view impronta = nome.substr(0, 32);
    if (!improntaValida(impronta)) return std::nullopt;
    return std::string(impronta);
}

std::optional<std::string> improntaDepositoGettone(std::string_view nome) {
    auto parti = dividi(nome, ".tvf");
    // The prefix is 1 to 13 base-36 characters; an empty one, as in "_<fingerprint>.tvf", is
    // refused.
    if (!parti || parti->prima.empty() || parti->prima.size() > 13 ||
        !tutti(parti->prima, minuscolaOCifra)) {
        return std::nullopt;
    }
    return std::string(parti->impronta);
}

std::optional<std::string> improntaRicevuta(std::string_view nome) {
    auto parti = dividi(nome, ".tvr");
    // Exactly 16 lowercase hex characters before the '_'.
    if (!parti || parti->prima.size() != 16 || !tutti(parti->prima, esadecimale)) {
        return std::nullopt;
    }
    return std::string(parti->impronta);
}

std::string percorsoBlocco(std::string_view cartella, std::string_view nome) {
    std::string s(cartella);
    s.push_back('/');
    s.append(nome);
    return s;
}

std::optional<BloccoRiconosciuto> riconosciBlocco(std::string_view percorso) {
    using F = FamigliaBlocco;
    // Fixed names are compared whole, so "/tovrin.json" or a fixed name inside a folder is not
    // recognised.
    if (percorso == blocchi::kTestata) return BloccoRiconosciuto{F::testata, std::nullopt};
    if (percorso == blocchi::kCopia) return BloccoRiconosciuto{F::copia, std::nullopt};
    if (percorso == blocchi::kLapide) return BloccoRiconosciuto{F::lapide, std::nullopt};

    // Only the first '/' splits the path. A nested path such as "seg/sub/x" leaves a '/' in the
    // name, and every pattern refuses it through its length or character check.
    const auto barra = percorso.find('/');
    if (barra == std::string_view::npos) return std::nullopt;
    const std::string_view cartella = percorso.substr(0, barra);
    const std::string_view nome = percorso.substr(barra + 1);
    // Turns a missing fingerprint, meaning a name that does not fit the folder's pattern, into an
    // unrecognised path.
    const auto con = [](F famiglia,
                        std::optional<std::string> impronta) -> std::optional<BloccoRiconosciuto> {
        if (!impronta) return std::nullopt;
        return BloccoRiconosciuto{famiglia, std::move(impronta)};
    };
    if (cartella == blocchi::kSegmenti) {
        auto n = leggiNomeSegmento(nome);
        // The clock in a segment name is dropped; only the fingerprint is needed to check the
        // bytes.
        return con(F::segmento, n ? std::optional(n->impronta) : std::nullopt);
    }
    if (cartella == blocchi::kChiaviDeposito) return con(F::chiaveDeposito, improntaFileJson(nome));
    if (cartella == blocchi::kDepositi) return con(F::deposito, improntaDeposito(nome));
    if (cartella == blocchi::kAccessi) return con(F::accesso, improntaFileJson(nome));
    if (cartella == blocchi::kRecuperi) return con(F::recupero, improntaFileJson(nome));
    if (cartella == blocchi::kDepositiGettone) {
        return con(F::depositoGettone, improntaDepositoGettone(nome));
    }
    if (cartella == blocchi::kRicevute) return con(F::ricevuta, improntaRicevuta(nome));
    return std::nullopt;
}

// Unrecognised paths are never sound, and the fixed names are sound whatever their bytes.
bool bloccoIntegro(std::string_view percorso, VistaByte byte) {
    auto blocco = riconosciBlocco(percorso);
    if (!blocco) return false;
    return !blocco->impronta || improntaDi(byte) == *blocco->impronta;
}

}  // namespace tovrin
