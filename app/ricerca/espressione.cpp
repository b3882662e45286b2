/*
 * Compiles a /pattern/flags search expression with ICU and tests it against UTF-16 text, with a
 * step limit and a stack limit per test and a time budget per search run. compila turns the flags
 * into ICU options, compiles the pattern and creates the one matcher that every later test reuses.
 * Both trova overloads and trovaInParti end in partiTrovate. That method points the matcher at the
 * text, tries each part as its own region, then points the matcher at an empty text again. Time
 * adds up in speso_ across calls until nuovaCorsa. An ICU failure or going over kBudget sets
 * interrotta_, after which every test answers no match.
 */
#include "app/ricerca/espressione.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <cstdint>

namespace tovrin {

namespace {

// The script's flags in ICU's terms; "d" and "u" change nothing a test can see (ICU is
// always Unicode). Unknown, repeated and "v" flags fail as they fail for the script ("v"
// cannot go with the "u" every search adds).
bool opzioniDa(std::string_view flag, std::uint32_t& opzioni) {
    // With no flags the expression is case-insensitive, so /abc/ matches "ABC". Any flags given
    // replace "i": /Abc/u tells capitals apart.
    if (flag.empty()) flag = "i";
    std::string visti;
    for (const char c : flag) {
        // "g" and "y" are skipped before the repeat check, so "gg" is accepted while "ii" is not.
        if (c == 'g' || c == 'y') continue;
        if (visti.find(c) != std::string::npos) return false;
        visti += c;
        switch (c) {
            case 'i':
                opzioni |= UREGEX_CASE_INSENSITIVE;
                break;
            case 'm':
                opzioni |= UREGEX_MULTILINE;
                break;
            case 's':
                opzioni |= UREGEX_DOTALL;
                break;
            case 'u':
            case 'd':
                break;
            default:
                // Any other letter, "v" included, rejects the whole flag string.
                return false;
        }
    }
    return true;
}

}  // namespace

std::variant<std::shared_ptr<Espressione>, std::string> Espressione::compila(
    std::string_view sorgente, std::string_view flag) {
    // The literal is rebuilt as typed: source "a.b" with flags "i" gives "/a.b/i". It heads any
    // error text and is what letterale() returns.
    std::string letterale = "/";
    letterale.append(sorgente);
    letterale += '/';
    letterale.append(flag);
    const auto errore = [&](UErrorCode stato) { return letterale + ": " + u_errorName(stato); };

    // In Unicode mode the script refuses escapes it does not know; so does ICU with this.
    std::uint32_t opzioni = UREGEX_ERROR_ON_UNKNOWN_ESCAPES;
    // Flag errors use ICU's invalid-flag name, for example "/x/q: U_REGEX_INVALID_FLAG".
    if (!opzioniDa(flag, opzioni)) return errore(U_REGEX_INVALID_FLAG);

    UErrorCode stato = U_ZERO_ERROR;
    UParseError dove{};
    std::unique_ptr<icu::RegexPattern> modello(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(
            icu::StringPiece(sorgente.data(), static_cast<std::int32_t>(sorgente.size()))),
        opzioni, dove, stato));
    if (U_FAILURE(stato)) return errore(stato);
    // The single matcher is made here, so a failure to create it shows up as a compile error
    // instead of during a search.
    std::unique_ptr<icu::RegexMatcher> prova(modello->matcher(stato));
    if (U_FAILURE(stato)) return errore(stato);
    prova->setTimeLimit(kPassiPerProva, stato);
    prova->setStackLimit(kByteStack, stato);
    // One check covers both limits, since an ICU call does nothing when stato already holds a
    // failure.
    if (U_FAILURE(stato)) return errore(stato);
    return std::shared_ptr<Espressione>(
        new Espressione(std::move(letterale), std::move(modello), std::move(prova)));
}

Espressione::Espressione(std::string letterale, std::unique_ptr<icu::RegexPattern> modello,
                         std::unique_ptr<icu::RegexMatcher> prova)
    : letterale_(std::move(letterale)), modello_(std::move(modello)), prova_(std::move(prova)) {}

Espressione::~Espressione() = default;

bool Espressione::trova(std::u16string_view testo) {
    // The whole text is tested as a single part.
    const std::pair<std::size_t, std::size_t> tutto[] = {{0, testo.size()}};
    return trovaInParti(testo, tutto);
}

bool Espressione::trovaInParti(std::u16string_view testo,
                               std::span<const std::pair<std::size_t, std::size_t>> parti) {
    std::size_t prima = 0;
    // A single slot makes partiTrovate stop at the first matching part; only whether any part
    // matched is kept.
    return partiTrovate(testo, parti, std::span(&prima, 1)) > 0;
}

std::size_t Espressione::partiTrovate(std::u16string_view testo,
                                      std::span<const std::pair<std::size_t, std::size_t>> parti,
                                      std::span<std::size_t> dove) {
    // A stopped expression, an empty list of parts or no room for results answers 0 without
    // touching the matcher.
    if (interrotta_ || parti.empty() || dove.empty()) return 0;
    UErrorCode stato = U_ZERO_ERROR;
    UText vista = UTEXT_INITIALIZER;
    // The UText reads the caller's buffer in place, with no copy.
    utext_openUChars(&vista, testo.data(), static_cast<std::int64_t>(testo.size()), &stato);
    if (U_FAILURE(stato)) return false;
    prova_->reset(&vista);
    // Anchoring bounds (the default) make ^ and $ hold at a part's ends; opaque bounds keep
    // lookarounds inside it.
    prova_->useTransparentBounds(false);
    // Each part is then tested as a text of its own, as the header describes.
    prova_->useAnchoringBounds(true);
    std::size_t trovate = 0;
    const auto inizio = std::chrono::steady_clock::now();
    // The loop ends once dove is full; with one slot, the first match ends it.
    for (std::size_t i = 0; i < parti.size() && trovate < dove.size(); ++i) {
        const auto [da, n] = parti[i];
        // Offsets are in UTF-16 code units, the units of testo.
        prova_->region(static_cast<std::int64_t>(da), static_cast<std::int64_t>(da + n), stato);
        // A failure in region or find sets stato; the loop then breaks and the call answers 0.
        if (U_SUCCESS(stato) && prova_->find(stato) && U_SUCCESS(stato)) dove[trovate++] = i;
        if (U_FAILURE(stato)) break;
    }
    // Only the loop is timed, and the time adds to what earlier calls of this run spent.
    speso_ += std::chrono::steady_clock::now() - inizio;
    // The matcher keeps no reference to text that may be wiped once this returns.
    static const char16_t kNiente[] = u"";
    UText vuoto = UTEXT_INITIALIZER;
    UErrorCode statoVuoto = U_ZERO_ERROR;
    utext_openUChars(&vuoto, kNiente, 0, &statoVuoto);
    // The empty text is bound before both views close, so the matcher never holds a closed view.
    prova_->reset(&vuoto);
    utext_close(&vuoto);
    utext_close(&vista);
    // The call that goes over 250 ms still returns its result; every later call returns 0 until
    // nuovaCorsa.
    if (U_FAILURE(stato) || speso_ > kBudget) interrotta_ = true;
    return U_FAILURE(stato) ? 0 : trovate;
}

bool Espressione::trova(std::string_view utf8) {
    // Checked before converting, so a stopped expression spends nothing on the UTF-8 to UTF-16
    // copy.
    if (interrotta_) return false;
    const icu::UnicodeString testo = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    return trova(std::u16string_view(testo.getBuffer(), static_cast<std::size_t>(testo.length())));
}

void Espressione::nuovaCorsa() noexcept {
    // Clearing both fields gives a fresh 250 ms budget and lets a stopped expression run again.
    speso_ = {};
    interrotta_ = false;
}

}  // namespace tovrin
