/*
 * Builds and parses the record identifiers carried by segment operations: random shared logins,
 * private logins that embed their owner, deterministic deposit logins and map records. Private
 * logins and maps both start with "~", so nomeMappa first rules out the "~p." prefix.
 * proprietarioRec checks the whole shape before codaRecPrivato slices out the tail.
 */
#include "core/bunch/identificativi.h"

#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"

namespace tovrin {

namespace {

// The base64url alphabet, which has no '.', so the first dot after the prefix is what separates
// owner from tail.
bool carattereB64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool soloB64(std::string_view s) {
    for (char c : s) {
        if (!carattereB64(c)) return false;
    }
    return true;
}

constexpr std::string_view kPrefissoPrivato = "~p.";

}  // namespace

std::string nuovoRec() {
    return aBase64Url(casuali(12));
}

std::string recPrivato(std::string_view proprietario) {
    return recPrivato(proprietario, nuovoRec());
}

std::string recPrivato(std::string_view proprietario, std::string_view coda) {
    return std::string(kPrefissoPrivato) + std::string(proprietario) + "." + std::string(coda);
}

std::optional<std::string> proprietarioRec(std::string_view rec) {
    if (!rec.starts_with(kPrefissoPrivato)) return std::nullopt;
    const std::string_view resto = rec.substr(kPrefissoPrivato.size());
    const auto punto = resto.find('.');
    if (punto == std::string_view::npos) return std::nullopt;
    const std::string_view proprietario = resto.substr(0, punto);
    const std::string_view coda = resto.substr(punto + 1);
    // The owner must be 1 to 40 alphabet characters and the tail must not be empty.
    // "~p.fondatore.a.b" fails here because the tail's second dot is outside the alphabet.
    if (proprietario.empty() || proprietario.size() > 40 || !soloB64(proprietario) ||
        coda.empty() || !soloB64(coda)) {
        return std::nullopt;
    }
    return std::string(proprietario);
}

std::string_view codaRecPrivato(std::string_view rec) {
    if (!proprietarioRec(rec)) return {};
    // The check above ensures the owner holds no dot, so the first dot past the prefix is the
    // separator.
    return rec.substr(rec.find('.', kPrefissoPrivato.size()) + 1);
}

std::string recDeposito(std::string_view idBunch, std::string_view codice) {
    const std::string origine =
        "tovrin-deposito/1|" + std::string(idBunch) + "|" + std::string(codice);
    // Only the Bunch id and the code feed the fingerprint, so every device derives the same 16
    // characters.
    return aBase64Url(testoInByte(improntaDi(testoInByte(origine)))).substr(0, 16);
}

std::string recMappa(std::string_view nome) {
    return "~" + std::string(nome);
}

std::optional<std::string_view> nomeMappa(std::string_view rec) {
    // Without the second test a private login such as "~p.x.y" would read as a map named "p.x.y".
    if (!rec.starts_with('~') || rec.starts_with(kPrefissoPrivato)) return std::nullopt;
    return rec.substr(1);
}

bool mappaDegliAmministratori(std::string_view nome) noexcept {
    return nome == mappe::kDepositi || nome == mappe::kGettoni || nome == mappe::kServizi;
}

}  // namespace tovrin
