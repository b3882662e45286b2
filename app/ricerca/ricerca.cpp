/*
 * Turns the search box's text into a list of terms, and then describes, warns about and highlights
 * them. analizzaRicerca trims the text and runs a token pattern over it with ICU. termineDa turns
 * each token into one of four things: a regular expression, on its own or on a field; a date
 * comparison; a test on a field; or folded plain text. It can also drop the token. Field names are
 * found in a table of folded Italian and English names, and an unknown name is searched as plain
 * text, operator and all. The later functions read the terms back: as text for display, as warning
 * lines, or as words to highlight.
 */
#include "app/ricerca/ricerca.h"

#include <unicode/regex.h>

#include <array>
#include <utility>

#include "app/messages/messaggi.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/testi.h"

namespace tovrin {

namespace {

struct NomeCampo {
    std::string_view nome;
    Campo campo;
};

// Folded names; the same table serves Italian and English.
constexpr NomeCampo kNomi[] = {
    {"codice", Campo::codice},
    {"id", Campo::codice},
    {"code", Campo::codice},
    {"descrizione", Campo::descrizione},
    {"desc", Campo::descrizione},
    {"description", Campo::descrizione},
    {"organizzazione", Campo::organizzazione},
    {"org", Campo::organizzazione},
    {"organization", Campo::organizzazione},
    {"utente", Campo::utente},
    {"persona", Campo::utente},
    {"user", Campo::utente},
    {"owner", Campo::utente},
    {"entita", Campo::entita},
    {"soggetto", Campo::entita},
    {"entity", Campo::entita},
    {"subject", Campo::entita},
    {"tipo", Campo::tipo},
    {"type", Campo::tipo},
    {"istanza", Campo::tipo},
    {"url", Campo::urlAccesso},
    {"accesso", Campo::urlAccesso},
    {"access", Campo::urlAccesso},
    {"doc", Campo::urlDocumentazione},
    {"documentazione", Campo::urlDocumentazione},
    {"docs", Campo::urlDocumentazione},
    {"livello", Campo::secondoLivello},
    {"2fa", Campo::secondoLivello},
    {"sicurezza", Campo::secondoLivello},
    {"mfa", Campo::secondoLivello},
    {"istruzioni", Campo::istruzioni},
    {"apertura", Campo::istruzioni},
    {"instructions", Campo::istruzioni},
    {"parole", Campo::paroleChiave},
    {"chiave", Campo::paroleChiave},
    {"kw", Campo::paroleChiave},
    {"keywords", Campo::paroleChiave},
    {"tag", Campo::paroleChiave},
    {"note", Campo::note},
    {"notes", Campo::note},
    {"etichetta", Campo::etichetta},
    {"elemento", Campo::etichetta},
    {"label", Campo::etichetta},
    {"item", Campo::etichetta},
    {"creato", Campo::creato},
    {"created", Campo::creato},
    {"modificato", Campo::modificato},
    {"variato", Campo::modificato},
    {"modified", Campo::modificato},
    {"stato", Campo::stato},
    {"status", Campo::stato},
    {"e", Campo::stato},
};

// nomeCampo indexes this array by a Campo's numeric value, so the names must follow the order of
// Campo's values.
constexpr std::array<std::string_view, 16> kNomiPropri = {
    "codice",         "descrizione", "organizzazione", "utente",
    "entita",         "tipo",        "urlAccesso",     "urlDocumentazione",
    "secondoLivello", "istruzioni",  "paroleChiave",   "note",
    "etichetta",      "creato",      "modificato",     "stato"};

// Plural and English status words map to the singular Italian form. statoDaParola returns any
// other word unchanged.
constexpr std::pair<std::string_view, std::string_view> kAliasStati[] = {
    {"obsoleti", "obsoleto"},    {"obsolete", "obsoleto"},   {"attivi", "attivo"},
    {"active", "attivo"},        {"conflitti", "conflitto"}, {"conflict", "conflitto"},
    {"eliminati", "eliminato"},  {"deleted", "eliminato"},   {"depositati", "depositato"},
    {"deposited", "depositato"},
};

// One token: an optional "-"; an optional field name and operator; then a /regex/flags
// followed by white space or the end, a "quoted phrase" (the closing quote may be missing) or
// a run of non-blank characters. Blank is the page scripts' \s.
constexpr char16_t kGettone[] =
    uR"RE((-?)(?:([\p{L}\p{N}_]+)(:=|:|>=|<=|>|<))?(?:/((?:\\.|[^/\\])+)/([a-z]*)(?=[\t\n\x{0B}\f\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF}]|\z)|"([^"]*)"?|([^\t\n\x{0B}\f\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF}]+)))RE";

// The pattern is compiled once, on first use, and a compile failure throws. Its groups are: 1 the
// "-"; 2 the name and 3 the operator; 4 the pattern and 5 the flags of a /regex/; 6 a quoted
// phrase; 7 a bare run.
const icu::RegexPattern& modelloGettone() {
    static const std::unique_ptr<icu::RegexPattern> modello = [] {
        UErrorCode stato = U_ZERO_ERROR;
        UParseError dove{};
        std::unique_ptr<icu::RegexPattern> m(
            icu::RegexPattern::compile(icu::UnicodeString(kGettone), 0, dove, stato));
        if (U_FAILURE(stato)) throw std::logic_error(u_errorName(stato));
        return m;
    }();
    return *modello;
}

// Checks shape only: YYYY, YYYY-MM or YYYY-MM-DD, all digits. "2026-13" passes, while "2026-1" and
// "26" fail.
bool dataValida(std::string_view v) {
    const auto cifre = [&](std::size_t da, std::size_t n) {
        for (std::size_t i = da; i < da + n; ++i)
            if (v[i] < '0' || v[i] > '9') return false;
        return true;
    };
    if (v.size() != 4 && v.size() != 7 && v.size() != 10) return false;
    if (!cifre(0, 4)) return false;
    if (v.size() >= 7 && (v[4] != '-' || !cifre(5, 2))) return false;
    if (v.size() == 10 && (v[7] != '-' || !cifre(8, 2))) return false;
    return true;
}

std::optional<OpData> opData(std::string_view op) {
    // For dates, ":" and ":=" both mean equal.
    if (op == ":" || op == ":=") return OpData::uguale;
    if (op == ">") return OpData::maggiore;
    if (op == "<") return OpData::minore;
    if (op == ">=") return OpData::maggioreUguale;
    if (op == "<=") return OpData::minoreUguale;
    return std::nullopt;
}

std::string_view simboloData(OpData op) {
    switch (op) {
        case OpData::uguale:
            return ":";
        case OpData::maggiore:
            return ">";
        case OpData::minore:
            return "<";
        case OpData::maggioreUguale:
            return ">=";
        case OpData::minoreUguale:
            return "<=";
    }
    // Reached only for a value outside the enumerators listed.
    return "?";
}

std::string gruppo(icu::RegexMatcher& m, int n) {
    UErrorCode stato = U_ZERO_ERROR;
    std::string s;
    m.group(n, stato).toUTF8String(s);
    return s;
}

bool presente(icu::RegexMatcher& m, int n) {
    UErrorCode stato = U_ZERO_ERROR;
    // ICU reports start -1 for a group that took no part in the match.
    return m.start(n, stato) >= 0;
}

Termine testoPiegato(std::string testo, bool no) {
    Termine t;
    t.tipo = Termine::Tipo::testo;
    t.no = no;
    t.testo = piegaTesto(testo);
    return t;
}

bool suDataOStato(Campo c) {
    return c == Campo::creato || c == Campo::modificato || c == Campo::stato;
}

// The term of one token, or none when the token is dropped.
std::optional<Termine> termineDa(icu::RegexMatcher& m) {
    // Group 1 can match an empty string, so a term is negated only when it holds the "-".
    const bool no = presente(m, 1) && !gruppo(m, 1).empty();
    const bool conNome = presente(m, 2);
    const std::string nome = conNome ? gruppo(m, 2) : std::string();
    const std::string op = conNome ? gruppo(m, 3) : std::string();
    const std::optional<Campo> trovato = conNome ? campoDaNome(nome) : std::nullopt;
    const bool noto = trovato.has_value();
    // codice stands in only when there is no name. It is read only when the name is known.
    const Campo campo = trovato.value_or(Campo::codice);

    if (presente(m, 4)) {
        auto compilata = Espressione::compila(gruppo(m, 4), gruppo(m, 5));
        if (auto* errore = std::get_if<std::string>(&compilata)) {
            // Never negated: an expression that did not compile must not hide every login.
            Termine t;
            t.tipo = Termine::Tipo::errore;
            t.messaggio = std::move(*errore);
            return t;
        }
        auto re = std::get<std::shared_ptr<Espressione>>(std::move(compilata));
        // A regex named on an unknown field or on a date or status field becomes plain text.
        // "foo:/x/" searches for the folded text "foo:/x/", and a "-" in front still negates it.
        if (conNome && (!noto || suDataOStato(campo))) {
            // The whole token but its "-".
            UErrorCode stato = U_ZERO_ERROR;
            const std::int32_t da = m.start(2, stato);
            std::string intero;
            m.input().tempSubString(da, m.end(stato) - da).toUTF8String(intero);
            return testoPiegato(std::move(intero), no);
        }
        Termine t;
        t.no = no;
        t.re = std::move(re);
        // A bare /x/ keeps Termine's default type, with re set.
        if (conNome) {
            t.tipo = Termine::Tipo::campo;
            t.campo = campo;
            t.op = OpCampo::regex;
        }
        return t;
    }

    const bool virgolette = presente(m, 6);
    const std::string valore = virgolette ? gruppo(m, 6) : gruppo(m, 7);
    if (!conNome) {
        // A bare run always holds characters, so only an empty quote such as "" is dropped here.
        if (valore.empty()) return std::nullopt;
        return testoPiegato(valore, no);
    }
    // An unknown name keeps the whole token: "colore:rosso" searches for the text "colore:rosso".
    if (!noto) return testoPiegato(nome + op + valore, no);

    // A date-shaped value on creato or modificato takes any of the five operators, all of which
    // opData knows. Any other value falls through to a field test.
    if ((campo == Campo::creato || campo == Campo::modificato) && dataValida(valore)) {
        Termine t;
        t.tipo = Termine::Tipo::data;
        t.no = no;
        t.campo = campo;
        t.opData = *opData(op);
        t.data = valore;
        return t;
    }
    // On other fields only ":" and ":=" apply: "tipo>x" is dropped, not searched.
    if (op != ":" && op != ":=") return std::nullopt;
    Termine t;
    t.tipo = Termine::Tipo::campo;
    t.no = no;
    t.campo = campo;
    // Examples: desc:"" gives vuoto, desc:* gives pieno, desc:=abc gives uguale, and desc:abc
    // gives contiene.
    if (virgolette && valore.empty()) {
        t.op = OpCampo::vuoto;
    } else if (valore == "*") {
        t.op = OpCampo::pieno;
    } else if (!valore.empty()) {
        t.op = op == ":=" ? OpCampo::uguale : OpCampo::contiene;
        t.testo = piegaTesto(valore);
    } else {
        return std::nullopt;
    }
    return t;
}

std::string unisci(const std::vector<std::string>& parti, std::string_view separatore) {
    std::string s;
    for (const auto& p : parti) {
        if (!s.empty()) s += separatore;
        s += p;
    }
    return s;
}

}  // namespace

std::string_view nomeCampo(Campo campo) {
    // campo must be one of the 16 values that kNomiPropri has names for.
    return kNomiPropri[static_cast<std::size_t>(campo)];
}

std::optional<Campo> campoDaNome(std::string_view nome) {
    // The name is folded first, so "Descrizione" and "DESC" match too. Several names share a
    // field, such as "org" and "organization".
    const std::string piegato = piegaTesto(nome);
    for (const auto& n : kNomi)
        if (n.nome == piegato) return n.campo;
    return std::nullopt;
}

std::optional<std::size_t> attributoDi(Campo campo) {
    // Only fields from descrizione to note are header attributes, counted from descrizione, which
    // gives 0. Codice, etichetta, the dates and stato have none.
    if (campo < Campo::descrizione || campo > Campo::note) return std::nullopt;
    return static_cast<std::size_t>(campo) - static_cast<std::size_t>(Campo::descrizione);
}

std::string_view statoDaParola(std::string_view parola) {
    for (const auto& [alias, stato] : kAliasStati)
        if (alias == parola) return stato;
    return parola;
}

std::string piegaTesto(std::string_view testo) {
    // Pure ASCII only has A–Z lowered. Any byte of 0x80 or more sends the whole text to piega.
    for (const char c : testo)
        if (static_cast<unsigned char>(c) >= 0x80) return piega(testo);
    std::string s(testo);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::vector<Termine> analizzaRicerca(std::string_view testo) {
    const std::string_view rifilato = rifilaJs(testo);
    UErrorCode stato = U_ZERO_ERROR;
    const icu::UnicodeString ingresso = icu::UnicodeString::fromUTF8(
        icu::StringPiece(rifilato.data(), static_cast<std::int32_t>(rifilato.size())));
    std::unique_ptr<icu::RegexMatcher> m(modelloGettone().matcher(ingresso, stato));
    std::vector<Termine> termini;
    // If ICU cannot create the matcher, the text yields no terms at all.
    if (U_FAILURE(stato)) return termini;
    // Tokens are found left to right; blanks between them are skipped by find.
    while (m->find(stato) && U_SUCCESS(stato)) {
        if (auto t = termineDa(*m)) termini.push_back(std::move(*t));
    }
    return termini;
}

std::string descriviTermine(const Termine& t) {
    // For example "-campo descrizione contiene «abc»", or "testo /a.b/i" for a bare expression.
    std::string s = t.no ? "-" : "";
    const auto citato = [](std::string_view x) { return "«" + std::string(x) + "»"; };
    switch (t.tipo) {
        case Termine::Tipo::testo:
            s += "testo ";
            s += t.re ? t.re->letterale() : citato(t.testo);
            break;
        case Termine::Tipo::errore:
            s += "errore " + t.messaggio;
            break;
        case Termine::Tipo::data:
            s += "data ";
            s += nomeCampo(t.campo);
            s += " ";
            s += simboloData(t.opData);
            s += " " + t.data;
            break;
        case Termine::Tipo::campo:
            s += "campo ";
            s += nomeCampo(t.campo);
            switch (t.op) {
                case OpCampo::contiene:
                    s += " contiene " + citato(t.testo);
                    break;
                case OpCampo::uguale:
                    s += " uguale " + citato(t.testo);
                    break;
                case OpCampo::vuoto:
                    s += " vuoto";
                    break;
                case OpCampo::pieno:
                    s += " pieno";
                    break;
                case OpCampo::regex:
                    // termineDa sets the regex operator only together with re, so re is set here.
                    s += " regex " + t.re->letterale();
                    break;
            }
            break;
    }
    return s;
}

std::vector<std::string> avvisiRicerca(const std::vector<Termine>& termini) {
    std::vector<std::string> errori;
    std::vector<std::string> interrotte;
    for (const auto& t : termini) {
        if (t.tipo == Termine::Tipo::errore) errori.push_back(t.messaggio);
        // Read after the search has run, so it reports expressions stopped in this run.
        if (t.re && t.re->interrotta()) interrotte.push_back(t.re->letterale());
    }
    std::vector<std::string> righe;
    // At most one line per kind, with the expressions joined by " · ".
    if (!errori.empty())
        righe.push_back(traduci("Espressione non valida (ignorata): {0}", unisci(errori, " · ")));
    if (!interrotte.empty())
        righe.push_back(traduci("Espressione troppo lenta o complessa (interrotta): {0}",
                                unisci(interrotte, " · ")));
    return righe;
}

std::vector<std::string> paroleDaEvidenziare(const std::vector<Termine>& termini) {
    std::vector<std::string> parole;
    for (const auto& t : termini) {
        // Negated terms, expressions and terms with no text are never highlighted. Status terms
        // are excluded below.
        if (t.no || t.re || t.testo.empty()) continue;
        if (t.tipo == Termine::Tipo::testo ||
            (t.tipo == Termine::Tipo::campo && t.campo != Campo::stato)) {
            parole.push_back(t.testo);
        }
    }
    return parole;
}

}  // namespace tovrin
