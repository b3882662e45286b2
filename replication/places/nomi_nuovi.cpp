/*
 * Turns a Bunch label into an ASCII file name, and finds the first free variant of that name in a
 * disk folder. Free means reading the path on disk returned no bytes and did not fail.
 */
#include "replication/places/nomi_nuovi.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "host/disco/comandi_disco.h"
#include "replication/places/su_disco.h"

namespace tovrin {

namespace {

// Only ASCII letters, digits, '.', '_' and '-' pass, matching what a block path part allows.
bool ammesso(UChar32 c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

// NFD splits accented letters into a base letter plus combining marks in U+0300–U+036F, and those
// marks are dropped. Each run of other characters becomes a single '-', and leading and trailing
// dashes are trimmed. Example: "Casa è Mia!" gives "Casa-e-Mia.tovrin".
std::string nomeFileDaEtichetta(std::string_view etichetta) {
    UErrorCode stato = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(stato);
    icu::UnicodeString testo = icu::UnicodeString::fromUTF8(
        icu::StringPiece(etichetta.data(), static_cast<int32_t>(etichetta.size())));
    // If the normalizer is unavailable, the text is used as given, so precomposed accented letters
    // turn into '-'.
    if (U_SUCCESS(stato)) testo = nfd->normalize(testo, stato);
    std::string base;
    bool trattino = false;
    for (int32_t i = 0; i < testo.length();) {
        const UChar32 c = testo.char32At(i);
        i += U16_LENGTH(c);
        if (c >= 0x300 && c <= 0x36F) continue;  // combining accents go, their letters stay
        if (ammesso(c)) {
            base.push_back(static_cast<char>(c));
            trattino = false;
        } else if (!trattino) {
            base.push_back('-');
            trattino = true;
        }
    }
    const auto inizio = base.find_first_not_of('-');
    base = inizio == std::string::npos ? std::string() : base.substr(inizio);
    while (!base.empty() && base.back() == '-')
        base.pop_back();
    if (base.size() > 40) base.resize(40);
    // A label with no usable characters, including an empty one, still yields a name.
    if (base.empty()) base = "bunch";
    return base + ".tovrin";
}

// For i of 1 or less the name is returned unchanged. Otherwise the last seven characters are
// replaced, which assumes the name ends in ".tovrin". Example: "Casa.tovrin" with i = 3 gives
// "Casa-3.tovrin".
std::string candidatoNome(std::string_view nomeFile, int i) {
    if (i <= 1) return std::string(nomeFile);
    const std::string_view base = nomeFile.substr(0, nomeFile.size() - 7);  // less ".tovrin"
    return std::string(base) + "-" + std::to_string(i) + ".tovrin";
}

QCoro::Task<std::optional<RiferimentoLuogo>> nuovoFileSuDisco(std::string cartella,
                                                              std::string etichetta) {
    // A backslash is used only when the folder contains backslashes and no slash; anything else
    // gets '/'.
    const char separatore =
        cartella.find('\\') != std::string::npos && cartella.find('/') == std::string::npos ? '\\'
                                                                                            : '/';
    const std::string prefisso = cartella.ends_with(separatore) ? cartella : cartella + separatore;
    const std::string nome = nomeFileDaEtichetta(etichetta);
    // Candidates are tried in order, so the first free one wins, and a later free name is never
    // preferred over an earlier one.
    for (int i = 1; i <= kCandidatiNome; ++i) {
        const std::string percorso = prefisso + candidatoNome(nome, i);
        bool libero = false;
        try {
            auto comando = [percorso] { return fileLeggi(percorso); };
            const auto letto = co_await suDisco(std::move(comando));
            libero = !letto;
        } catch (const ErroreLuogo&) {
            libero = false;  // unreadable: not ours to take
        }
        if (libero) {
            co_return RiferimentoLuogo{"disco", percorso, percorso, std::string(kFormatoInFile),
                                       std::nullopt};
        }
    }
    co_return std::nullopt;
}

}  // namespace tovrin
