/*
 * Matches list entries against a parsed search. Each run builds a Piano from the terms and the
 * per-field form. Each header version gets a cached Preparata of folded texts, keyed by record and
 * version. Field terms are tried on the header first, then free text on the header. Decrypted
 * items are asked from FonteElementi only when a term is still unsettled or a label/value pair is
 * set. Those values are folded and converted only inside the Lavagna's guarded buffers, wiped
 * after each login. Matches carry their index and, when found only in items, up to four places.
 */
#include "app/ricerca/confronto.h"

#include <unicode/normalizer2.h>
#include <unicode/timezone.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <variant>

#include "app/messages/messaggi.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/normalizza.h"
#include "core/logins/tempo.h"

namespace tovrin {

namespace {

// Header attributes. Raw texts are laid out as the code at index 0, attributes at 1 to 11, and
// labels from 12.
constexpr std::size_t kAttributi = 11;
// The most places named in "trovato in", and the most matching parts an expression records.
constexpr std::size_t kLuoghiMostrati = 4;

// Zeros that the compiler cannot drop, for the scratch memory of decrypted values.
void cancella(std::uint8_t* p, std::size_t n) noexcept {
    // Writing through volatile keeps these stores from being dropped as dead writes before the
    // memory is freed or reused.
    volatile std::uint8_t* v = p;
    while (n-- > 0)
        *v++ = 0;
}

// All bytes below 0x80, so folding can lower-case byte by byte without ICU.
bool ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Blank: nothing left once rifilaJs has trimmed it.
bool vuoto(std::string_view s) {
    return rifilaJs(s).empty();
}

// A growing text in guarded memory; what was written is wiped by pulisci() and when it grows.
class TestoSicuro {
  public:
    // Growth at least doubles, with a 256-byte floor: an empty buffer asked for 10 bytes gets 256.
    // Only the first usati_ bytes are copied, which always covers the text, since n_ never exceeds
    // usati_.
    void riserva(std::size_t capienza) {
        if (buf_.size() >= capienza) return;
        BufferSicuro nuovo(std::max({capienza, buf_.size() * 2, std::size_t{256}}));
        if (usati_ > 0) std::memcpy(nuovo.data(), buf_.data(), usati_);
        buf_ = std::move(nuovo);
    }
    // usati_ is a high-water mark, so bytes written before a shorter text are still wiped by
    // pulisci.
    void aggiungi(std::string_view s) {
        riserva(n_ + s.size());
        if (!s.empty()) std::memcpy(buf_.data() + n_, s.data(), s.size());
        n_ += s.size();
        usati_ = std::max(usati_, n_);
    }
    // Raw bytes for ICU calls that write in place. The caller must reserve first and then report
    // through scritto or toccato.
    std::uint8_t* dati() { return buf_.data(); }
    std::size_t size() const { return n_; }
    // The caller wrote up to `fine` bytes by hand.
    void scritto(std::size_t fine) {
        // The text may end before earlier writes did. The high-water mark keeps those bytes
        // counted for wiping.
        n_ = fine;
        usati_ = std::max(usati_, fine);
    }
    // The bytes were scribbled up to `fine` (work space), though the text did not grow.
    void toccato(std::size_t fine) { usati_ = std::max(usati_, fine); }
    std::string_view testo() const { return {reinterpret_cast<const char*>(buf_.data()), n_}; }
    // n_ counts bytes. A UTF-16 view halves it, and an odd trailing byte is ignored.
    std::u16string_view testo16() const {
        return {reinterpret_cast<const char16_t*>(buf_.data()), n_ / sizeof(char16_t)};
    }
    // Wipes every byte ever written and keeps the allocation for the next login.
    void pulisci() noexcept {
        if (usati_ > 0) cancella(buf_.data(), usati_);
        n_ = usati_ = 0;
    }

  private:
    BufferSicuro buf_;
    std::size_t n_ = 0;
    std::size_t usati_ = 0;
};

// Local civil day of a count of days since 1970-01-01.
std::string giornoCivile(std::int64_t giorni) {
    // Converts days since 1970-01-01 to a proleptic Gregorian date. It counts from a March-based
    // year in 400-year eras of 146,097 days, so leap days fall at a year's end and January and
    // February belong to the following year. For day 0: z is 719468, era 4, doe 135080, yoe 369,
    // doy 306, mp 10, d 1, m 1, y 1970, giving "1970-01-01".
    const std::int64_t z = giorni + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    const auto due = [](std::int64_t n) {
        return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
    };
    std::string anno = std::to_string(y);
    // Years 0 to 999 get leading zeros to four digits; negative years are not padded.
    if (y >= 0 && anno.size() < 4) anno.insert(0, 4 - anno.size(), '0');
    return anno + "-" + due(m) + "-" + due(d);
}

// Compares only as many characters as the term's date has, so "2024-03" equals every day of March
// 2024 and ">2024" needs a day whose first four characters sort after "2024". An empty day (an
// unreadable date) never matches.
bool confrontaData(std::string_view giorno, const Termine& t) {
    if (giorno.empty()) return false;
    const std::string_view prefisso = giorno.substr(0, t.data.size());
    const int c = prefisso.compare(t.data);
    switch (t.opData) {
        case OpData::uguale:
            return c == 0;
        case OpData::maggiore:
            return c > 0;
        case OpData::minore:
            return c < 0;
        case OpData::maggioreUguale:
            return c >= 0;
        case OpData::minoreUguale:
            return c <= 0;
    }
    return false;
}

// Whether a term on stato, not negated, names the state: exactly, or as its beginning.
bool chiede(const Termine& t, std::string_view stato) {
    // Only positive stato terms with "=" or ":" count. Pianofollows this to decide whether deleted
    // or obsolete logins may appear at all.
    if (t.tipo != Termine::Tipo::campo || t.campo != Campo::stato || t.no) return false;
    const std::string_view parola = statoDaParola(t.testo);
    if (t.op == OpCampo::uguale) return parola == stato;
    if (t.op == OpCampo::contiene) return stato.starts_with(parola);
    return false;
}

// A value of a per-field search, read once per search.
struct Mini {
    // nessuno asks nothing; vuoto and pieno test for blank or set; regex uses `re`; esatto and
    // contiene use `testo`.
    enum class Tipo { nessuno, vuoto, pieno, regex, esatto, contiene } tipo = Tipo::nessuno;
    std::string testo;  // folded and trimmed (esatto, contiene)
    std::shared_ptr<Espressione> re;
};

// Reads a per-field value. Blank gives nessuno, "=" vuoto, "*" pieno, "==x" an exact match, and
// anything else a substring. "/…/flags" is a regex only when the flags are all lower-case letters
// and the body is not empty: "/ab/i" compiles "ab" with "i", while "/a/B" and "//" are searched as
// folded text. A regex that does not compile returns its error message.
std::variant<Mini, std::string> leggiMini(std::string_view grezzo) {
    Mini m;
    const std::string_view s = rifilaJs(grezzo);
    if (s.empty()) return m;
    if (s == "=") {
        m.tipo = Mini::Tipo::vuoto;
    } else if (s == "*") {
        m.tipo = Mini::Tipo::pieno;
    } else if (s.size() >= 2 && s.front() == '/' && s.rfind('/') > 0) {
        const std::size_t fine = s.rfind('/');
        const std::string_view flag = s.substr(fine + 1);
        const bool soloLettere =
            std::all_of(flag.begin(), flag.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        if (!soloLettere || fine == 1) {
            m.tipo = Mini::Tipo::contiene;
            m.testo = piegaTesto(s);
            return m;
        }
        auto compilata = Espressione::compila(s.substr(1, fine - 1), flag);
        if (auto* errore = std::get_if<std::string>(&compilata)) return std::move(*errore);
        m.tipo = Mini::Tipo::regex;
        m.re = std::get<std::shared_ptr<Espressione>>(std::move(compilata));
    } else if (s.starts_with("==")) {
        m.tipo = Mini::Tipo::esatto;
        m.testo = piegaTesto(rifilaJs(s.substr(2)));
    } else {
        m.tipo = Mini::Tipo::contiene;
        m.testo = piegaTesto(s);
    }
    return m;
}

// The terms a date field of the per-field search stands for.
std::vector<Termine> terminiData(Campo campo, std::string_view grezzo) {
    // Turns a date field into search syntax by prefixing the field's name, with ":" unless the
    // value already begins with ">", "<" or ":". A value like "2024" thus parses as the same date
    // term the search bar would give.
    const std::string_view s = rifilaJs(grezzo);
    if (s.empty()) return {};
    std::string testo(nomeCampo(campo));
    const bool conOperatore = s.starts_with(">") || s.starts_with("<") || s.starts_with(":");
    if (!conOperatore) testo += ':';
    testo.append(s);
    return analizzaRicerca(testo);
}

}  // namespace

// Folded texts of one header version, and its raw texts in UTF-16 once an expression asks.
struct Ricercatore::Preparata {
    // Every text here is folded, so header matching needs no work per search.
    std::string codice;
    std::array<std::string, kAttributi> attributi;
    std::vector<std::string> etichette;
    // Labels joined by line feeds. A separator is added whenever more than one label exists, so an
    // empty first label still keeps the second apart: "", "x" gives "\nx".
    std::string etichetteUnite;
    std::string piegata;  // the code and the non-empty attributes, joined by line feeds
    std::vector<std::string> parole;
    // The code, the eleven attributes and the labels, raw, end to end.
    std::u16string grezzi;
    // Offset and length, in UTF-16 units into grezzi, of the code (0), each attribute (1 to 11)
    // and each label (from 12).
    std::vector<std::pair<std::size_t, std::size_t>> limiti;
    // The ones free text reads: the code and the non-empty attributes.
    std::vector<std::pair<std::size_t, std::size_t>> valori;
    // Local day of creation, computed at most once per version and time zone of this searcher.
    std::optional<std::string> creatoLocale;
    std::optional<std::string> modificatoLocale;
    // Number of the last run that touched this version, so stale versions can be dropped.
    std::uint64_t giro = 0;

    // Raw UTF-16 text of part i; grezziDi must have run first.
    std::u16string_view grezzo(std::size_t i) const {
        return std::u16string_view(grezzi).substr(limiti[i].first, limiti[i].second);
    }
};

// Guarded scratch memory for one login's decrypted values; wiped after every login.
struct Ricercatore::Lavagna {
    // Starts with the header's folded text, so a plain word is searched in header and items at
    // once.
    TestoSicuro unito;  // the folded values, header and items, joined by line feeds
    TestoSicuro a16;
    TestoSicuro b16;
    TestoSicuro uno;  // one folded value
    // Where each item value and note lies in `unito`, and which item it is.
    struct Luogo {
        // Offset and length of one value's folded text in `unito`; the length is 0 when no plain
        // words are searched.
        std::size_t da;
        std::size_t n;
        std::size_t elemento;
        bool nota;
    };
    // One entry per item value and per note, values first, in item order.
    std::vector<Luogo> luoghi;
    // The raw item values and notes in UTF-16, one part per place of `luoghi`, for expressions:
    // one call of the engine tests them all.
    TestoSicuro tutti16;
    // Offset and length in UTF-16 units, one per entry of `luoghi`, in the same order.
    std::vector<std::pair<std::size_t, std::size_t>> parti16;

    // Called after every login, whether or not it matched, so no decrypted text carries over to
    // the next one.
    void pulisci() noexcept {
        unito.pulisci();
        a16.pulisci();
        b16.pulisci();
        uno.pulisci();
        tutti16.pulisci();
        luoghi.clear();
        parti16.clear();
    }

    // Appends a decrypted text to tutti16 as UTF-16, as one more part.
    void aggiungi16(std::string_view s) {
        // One UTF-8 byte never yields more than one UTF-16 unit, so the input length plus one is
        // enough room. Invalid sequences become U+FFFD. On failure the part is still recorded,
        // empty, to keep parts aligned with `luoghi`.
        const std::size_t da = tutti16.size();
        const std::size_t capienza = s.size() + 1;
        tutti16.riserva(da + capienza * sizeof(char16_t));
        UErrorCode stato = U_ZERO_ERROR;
        std::int32_t n = 0;
        u_strFromUTF8WithSub(reinterpret_cast<UChar*>(tutti16.dati() + da),
                             static_cast<std::int32_t>(capienza), &n, s.data(),
                             static_cast<std::int32_t>(s.size()), 0xFFFD, nullptr, &stato);
        if (U_FAILURE(stato)) n = 0;
        tutti16.scritto(da + static_cast<std::size_t>(n) * sizeof(char16_t));
        parti16.emplace_back(da / sizeof(char16_t), static_cast<std::size_t>(n));
    }

    // A decrypted text in UTF-16, in a16 (replaced at each call).
    std::u16string_view in16(std::string_view s) {
        // Each call overwrites a16, so a view returned earlier is no longer valid.
        a16.pulisci();
        const std::size_t capienza = s.size() + 1;
        a16.riserva(capienza * sizeof(char16_t));
        UErrorCode stato = U_ZERO_ERROR;
        std::int32_t n = 0;
        u_strFromUTF8WithSub(reinterpret_cast<UChar*>(a16.dati()),
                             static_cast<std::int32_t>(capienza), &n, s.data(),
                             static_cast<std::int32_t>(s.size()), 0xFFFD, nullptr, &stato);
        if (U_FAILURE(stato)) n = 0;
        a16.scritto(static_cast<std::size_t>(n) * sizeof(char16_t));
        return a16.testo16();
    }

    // Appends the folded text to `dove`, never leaving guarded memory.
    void piega(std::string_view s, TestoSicuro& dove) {
        if (ascii(s)) {
            const std::size_t da = dove.size();
            dove.aggiungi(s);
            for (std::size_t i = da; i < dove.size(); ++i) {
                std::uint8_t& c = dove.dati()[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c - 'A' + 'a');
            }
            return;
        }
        const std::u16string_view sorgente = in16(s);
        UErrorCode stato = U_ZERO_ERROR;
        const UNormalizer2* nfd = unorm2_getNFDInstance(&stato);
        // Canonical decomposition grows a UTF-16 text at most threefold; lower case likewise.
        const std::size_t capienza = sorgente.size() * 3 + 1;
        b16.riserva(capienza * sizeof(UChar));
        const std::int32_t n = unorm2_normalize(
            nfd, reinterpret_cast<const UChar*>(sorgente.data()),
            static_cast<std::int32_t>(sorgente.size()), reinterpret_cast<UChar*>(b16.dati()),
            static_cast<std::int32_t>(capienza), &stato);
        // Recorded before checking for failure, so bytes ICU may have written are wiped even then.
        b16.toccato(capienza * sizeof(UChar));
        if (U_FAILURE(stato)) return;
        auto* u = reinterpret_cast<UChar*>(b16.dati());
        std::int32_t k = 0;
        // Drops combining diacritics in place, leaving base letters, so accented and plain
        // spellings match.
        for (std::int32_t i = 0; i < n; ++i)
            if (u[i] < 0x300 || u[i] > 0x36F) u[k++] = u[i];
        // Room for lower-casing up to three times the length.
        const std::size_t capienzaBassa = static_cast<std::size_t>(k) * 3 + 1;
        a16.pulisci();
        a16.riserva(capienzaBassa * sizeof(UChar));
        const std::int32_t nb =
            u_strToLower(reinterpret_cast<UChar*>(a16.dati()),
                         static_cast<std::int32_t>(capienzaBassa), u, k, "", &stato);
        a16.toccato(capienzaBassa * sizeof(UChar));
        if (U_FAILURE(stato)) return;
        const std::size_t da = dove.size();
        // Each UTF-16 unit yields at most 3 UTF-8 bytes.
        const std::size_t capienza8 = static_cast<std::size_t>(nb) * 3 + 1;
        dove.riserva(da + capienza8);
        std::int32_t n8 = 0;
        u_strToUTF8(reinterpret_cast<char*>(dove.dati() + da), static_cast<std::int32_t>(capienza8),
                    &n8, reinterpret_cast<const UChar*>(a16.dati()), nb, &stato);
        // The full capacity is marked as touched; scritto then sets the text's real end only on
        // success.
        dove.toccato(da + capienza8);
        if (U_FAILURE(stato)) return;
        dove.scritto(da + static_cast<std::size_t>(n8));
    }
};

namespace {

// What a search needs, worked out once per run.
struct Piano {
    // Points into the caller's Ricerca, which must outlive the plan.
    const Ricerca* ricerca = nullptr;
    bool ammetteEliminati = false;
    bool ammetteObsoleti = false;
    bool conTesto = false;
    // The per-field search when it sets anything, its expressions read.
    bool perCampo = false;
    // Attribute (or code) conditions whose values read as something to test.
    std::vector<std::pair<Campo, Mini>> attr;
    // Terms parsed from each date field that is not blank.
    std::vector<std::pair<Campo, std::vector<Termine>>> date;
    // Folded, trimmed label with its value test. A value that failed to compile leaves nessuno, so
    // any item with that label satisfies it.
    std::vector<std::pair<std::string, Mini>> coppie;
};

// Deleted logins are admitted only when a positive stato term asks for "eliminato"; obsolete ones
// likewise for "obsoleto", or when ancheObsoleti is set. The per-field plan is filled only when at
// least one of its conditions is set.
Piano pianoDi(const Ricerca& r) {
    Piano p;
    p.ricerca = &r;
    for (const auto& t : r.termini) {
        p.ammetteEliminati = p.ammetteEliminati || chiede(t, "eliminato");
        p.ammetteObsoleti = p.ammetteObsoleti || chiede(t, "obsoleto");
        p.conTesto = p.conTesto || t.tipo == Termine::Tipo::testo;
    }
    if (r.ancheObsoleti) p.ammetteObsoleti = true;
    if (r.perCampo && condizioniPerCampo(*r.perCampo) > 0) {
        const PerCampo& pc = *r.perCampo;
        p.perCampo = true;
        for (const auto& [campo, testo] : pc.attr) {
            auto m = leggiMini(testo);
            // The dialog refuses expressions that do not compile; one that slips through
            // asks nothing.
            if (auto* mini = std::get_if<Mini>(&m); mini && mini->tipo != Mini::Tipo::nessuno)
                p.attr.emplace_back(campo, std::move(*mini));
        }
        for (const auto& [campo, testo] :
             {std::pair{Campo::creato, pc.creato}, std::pair{Campo::modificato, pc.modificato}}) {
            if (vuoto(testo)) continue;
            p.date.emplace_back(campo, terminiData(campo, testo));
        }
        for (const auto& c : pc.coppie) {
            if (vuoto(c.etichetta) && vuoto(c.valore)) continue;
            auto m = leggiMini(c.valore);
            Mini mini;
            if (auto* letto = std::get_if<Mini>(&m)) mini = std::move(*letto);
            p.coppie.emplace_back(piegaTesto(rifilaJs(c.etichetta)), std::move(mini));
        }
    }
    return p;
}

// Tells each term's expression that a new run starts, before any entry is tested.
void nuovaCorsa(const Ricerca& r) {
    for (const auto& t : r.termini)
        if (t.re) t.re->nuovaCorsa();
}

}  // namespace

// Counts conditions that are set. A pair counts when either its label or its value is not blank.
std::size_t condizioniPerCampo(const PerCampo& per) {
    std::size_t n = 0;
    for (const auto& [campo, testo] : per.attr)
        n += vuoto(testo) ? 0 : 1;
    n += vuoto(per.creato) ? 0 : 1;
    n += vuoto(per.modificato) ? 0 : 1;
    for (const auto& c : per.coppie)
        n += vuoto(c.etichetta) && vuoto(c.valore) ? 0 : 1;
    return n;
}

// Compile errors of attribute and pair values, in that order. Date fields are not checked here.
std::vector<std::string> erroriPerCampo(const PerCampo& per) {
    std::vector<std::string> errori;
    const auto prova = [&](std::string_view testo) {
        auto m = leggiMini(testo);
        if (auto* e = std::get_if<std::string>(&m)) errori.push_back(std::move(*e));
    };
    for (const auto& [campo, testo] : per.attr)
        prova(testo);
    for (const auto& c : per.coppie)
        prova(c.valore);
    return errori;
}

// Adds the zone's raw and daylight offsets at that UTC instant, then floors to whole days so
// instants before 1970 go to the previous day: ms -1 in UTC gives day -1, "1969-12-31". An
// unreadable time or an ICU failure gives "".
std::string dataLocale(std::string_view iso, const icu::TimeZone& fuso) {
    const auto ms = msDaIso(iso);
    if (!ms) return {};
    std::int32_t grezzo = 0;
    std::int32_t estivo = 0;
    UErrorCode stato = U_ZERO_ERROR;
    fuso.getOffset(static_cast<UDate>(*ms), false, grezzo, estivo, stato);
    if (U_FAILURE(stato)) return {};
    const std::int64_t locale = *ms + grezzo + estivo;
    constexpr std::int64_t kGiorno = 86'400'000;
    const std::int64_t giorni = locale >= 0 ? locale / kGiorno : (locale - kGiorno + 1) / kGiorno;
    return giornoCivile(giorni);
}

// With no zone given, ICU's default zone is created and owned here.
Ricercatore::Ricercatore(std::shared_ptr<const icu::TimeZone> fuso)
    : fuso_(fuso ? std::move(fuso)
                 : std::shared_ptr<const icu::TimeZone>(icu::TimeZone::createDefault())),
      lavagna_(std::make_unique<Lavagna>()) {}

Ricercatore::~Ricercatore() = default;

// Clears cached header versions; later searches fold them again.
void Ricercatore::dimentica() {
    preparate_.clear();
}

// True when a free-text term exists or a per-field pair is set, the only cases in which a search
// may read items.
bool Ricercatore::servonoElementi(const Ricerca& r) {
    if (std::any_of(r.termini.begin(), r.termini.end(),
                    [](const Termine& t) { return t.tipo == Termine::Tipo::testo; }))
        return true;
    if (!r.perCampo || condizioniPerCampo(*r.perCampo) == 0) return false;
    return std::any_of(
        r.perCampo->coppie.begin(), r.perCampo->coppie.end(),
        [](const CoppiaPerCampo& c) { return !vuoto(c.etichetta) || !vuoto(c.valore); });
}

// Keyed by record and version joined by "|", so a new version of a login gets a new entry. A key
// already present is returned without folding anything.
Ricercatore::Preparata& Ricercatore::preparata(const VoceElenco& voce) {
    std::string chiave = voce.rec;
    chiave += '|';
    chiave += voce.versione;
    auto [it, nuova] = preparate_.try_emplace(std::move(chiave));
    if (!nuova) return *it->second;
    auto p = std::make_unique<Preparata>();
    const Testata& t = *voce.testata;
    p->codice = piegaTesto(t.codice);
    p->piegata = p->codice;
    for (std::size_t i = 0; i < kAttributi; ++i) {
        p->attributi[i] = piegaTesto(t.attr[i].v);
        if (t.attr[i].v.empty()) continue;
        p->piegata += '\n';
        p->piegata += p->attributi[i];
    }
    for (const auto& e : t.etichette) {
        p->etichette.push_back(piegaTesto(e));
        if (!p->etichetteUnite.empty() || p->etichette.size() > 1) p->etichetteUnite += '\n';
        p->etichetteUnite += p->etichette.back();
    }
    // Keyword search with "=" compares whole words against this list.
    p->parole = dividiParole(p->attributi[*attributoDi(Campo::paroleChiave)]);
    it->second = std::move(p);
    return *it->second;
}

namespace {

// The raw texts in UTF-16, built the first time an expression reads this version.
template <typename P>
void grezziDi(P& p, const Testata& t) {
    // Built at most once per version, on first demand, since most searches use no expression.
    if (!p.limiti.empty()) return;
    const auto aggiungi = [&](std::string_view s) {
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
            icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
        p.limiti.emplace_back(p.grezzi.size(), static_cast<std::size_t>(u.length()));
        p.grezzi.append(u.getBuffer(), static_cast<std::size_t>(u.length()));
    };
    aggiungi(t.codice);
    for (const auto& a : t.attr)
        aggiungi(a.v);
    for (const auto& e : t.etichette)
        aggiungi(e);
    // Free text reads the code and the non-empty attributes, in the same order as `piegata`, but
    // never the labels.
    p.valori.push_back(p.limiti[0]);
    for (std::size_t i = 0; i < t.attr.size(); ++i)
        if (!t.attr[i].v.empty()) p.valori.push_back(p.limiti[1 + i]);
}

}  // namespace

// Tests one entry as a list of one. elencoIntero is false, so the cache is not pruned.
std::optional<Trovato> Ricercatore::valuta(const VoceElenco& voce, const Ricerca& ricerca,
                                           FonteElementi* elementi) {
    auto esito = cerca(std::span<const VoceElenco>(&voce, 1), ricerca, elementi, false);
    if (esito.righe.empty()) return std::nullopt;
    return std::move(esito.righe.front());
}

EsitoRicerca Ricercatore::cerca(std::span<const VoceElenco> voci, const Ricerca& ricerca,
                                FonteElementi* fonte) {
    return cerca(voci, ricerca, fonte, true);
}

EsitoRicerca Ricercatore::cerca(std::span<const VoceElenco> voci, const Ricerca& ricerca,
                                FonteElementi* fonte, bool elencoIntero) {
    // Every version touched in this run is tagged with this number for the pruning at the end.
    const std::uint64_t giro = ++giro_;
    nuovaCorsa(ricerca);
    const Piano piano = pianoDi(ricerca);
    Lavagna& lav = *lavagna_;
    EsitoRicerca esito;
    // Looked up once: a search may tell "trovato in" for thousands of rows.
    const std::string sullaNota = " (" + traduci("nota") + ")";
    const std::string obsoleto = " (" + traduci("obsoleto") + ")";
    std::vector<const Termine*> aperti;  // positive, not found in the header
    std::vector<const Termine*> negati;  // negated, not found in the header

    // The result rows hold indices into `voci`.
    for (std::size_t indice = 0; indice < voci.size(); ++indice) {
        const VoceElenco& voce = voci[indice];
        // vivi counts every non-deleted entry, including those without a header and those the
        // search rejects.
        if (!voce.eliminato) ++esito.vivi;
        if (!voce.testata) continue;
        const Testata& t = *voce.testata;
        // Deleted logins pass only when asked for. An obsolete one is skipped unless asked for,
        // but a deleted one that was also obsolete is kept.
        if (voce.eliminato && !piano.ammetteEliminati) continue;
        // A deleted login asked for by a state term shows even when it was obsolete too.
        if (t.obsoleto && !piano.ammetteObsoleti && !voce.eliminato) continue;
        // The per-field search never shows deleted logins.
        if (piano.perCampo && voce.eliminato) continue;

        Preparata& pr = preparata(voce);
        pr.giro = giro;

        // Memoised in the Preparata, so a date is converted at most once per version.
        const auto giornoDi = [&](Campo campo) -> const std::string& {
            auto& memo = campo == Campo::creato ? pr.creatoLocale : pr.modificatoLocale;
            if (!memo) memo = dataLocale(campo == Campo::creato ? t.creato : t.modificato, *fuso_);
            return *memo;
        };
        const auto regexSu = [&](Espressione& re, std::size_t i) {
            grezziDi(pr, t);
            return re.trova(pr.grezzo(i));
        };
        // Matches a state word against this login's states, exactly or as a prefix: "con" finds
        // "conflitto". A deposit origin is any origine beginning with "deposito".
        const auto stati = [&](std::string_view parola, bool esatta) {
            const bool depositato = t.origine && t.origine->starts_with("deposito");
            // Like the table's column and the chip, a repeated code counts as a conflict.
            const bool conflitto = voce.conflitti > 0 || voce.codiceDoppio;
            const std::pair<std::string_view, bool> propri[] = {
                {"eliminato", voce.eliminato},
                {"obsoleto", t.obsoleto.has_value()},
                {"attivo", !voce.eliminato && !t.obsoleto},
                {"conflitto", conflitto},
                {"depositato", depositato}};
            for (const auto& [stato, vale] : propri)
                if (vale && (esatta ? stato == parola : stato.starts_with(parola))) return true;
            return false;
        };
        // True when a non-text term holds for this header, before negation. An error term yields
        // true.
        const auto valutaCampo = [&](const Termine& q) -> bool {
            if (q.tipo == Termine::Tipo::errore) return true;
            if (q.tipo == Termine::Tipo::data) return confrontaData(giornoDi(q.campo), q);
            // "stato" with pieno always holds: every login has some state.
            if (q.campo == Campo::stato) {
                if (q.op == OpCampo::pieno) return true;
                return stati(statoDaParola(q.testo), q.op == OpCampo::uguale);
            }
            const auto attr = attributoDi(q.campo);
            if (q.op == OpCampo::regex) {
                // A label expression is tried on each raw label as a separate part, from index 1
                // plus kAttributi on.
                if (q.campo == Campo::etichetta) {
                    grezziDi(pr, t);
                    return q.re->trovaInParti(pr.grezzi,
                                              std::span(pr.limiti).subspan(1 + kAttributi));
                }
                // Fields without an attribute (the code) read raw part 0.
                return regexSu(*q.re, attr ? 1 + *attr : 0);
            }
            std::string_view valore;
            switch (q.campo) {
                case Campo::codice:
                    valore = pr.codice;
                    break;
                case Campo::etichetta:
                    valore = pr.etichetteUnite;
                    break;
                case Campo::creato:
                    valore = t.creato;
                    break;
                case Campo::modificato:
                    valore = t.modificato;
                    break;
                default:
                    valore = pr.attributi[*attr];
            }
            switch (q.op) {
                case OpCampo::pieno:
                    return !vuoto(valore);
                case OpCampo::vuoto:
                    return vuoto(valore);
                case OpCampo::contiene:
                    return valore.find(q.testo) != std::string_view::npos;
                case OpCampo::uguale:
                    // Labels need one label equal to the term.
                    if (q.campo == Campo::etichetta)
                        return std::find(pr.etichette.begin(), pr.etichette.end(), q.testo) !=
                               pr.etichette.end();
                    // Keywords need every word of the term among the login's words, in any order,
                    // extra words allowed.
                    if (q.campo == Campo::paroleChiave) {
                        for (const auto& parola : dividiParole(q.testo))
                            if (std::find(pr.parole.begin(), pr.parole.end(), parola) ==
                                pr.parole.end())
                                return false;
                        return true;
                    }
                    return valore == q.testo;
                case OpCampo::regex:
                    break;
            }
            return false;
        };

        // Header-only terms first: they cost nothing and spare the items.
        bool passa = true;
        for (const auto& q : ricerca.termini) {
            if (q.tipo == Termine::Tipo::testo) continue;
            // A field term fails when its result equals q.no: a positive term that does not hold,
            // or a negated one that does.
            if (valutaCampo(q) == q.no) {
                passa = false;
                break;
            }
        }
        if (!passa) continue;

        // Free text on the header: a negated term found there decides; a positive one is
        // settled; what is left needs the items.
        aperti.clear();
        negati.clear();
        bool restaPositivo = false;
        for (const auto& q : ricerca.termini) {
            if (q.tipo != Termine::Tipo::testo) continue;
            bool trovato = false;
            // Expressions read the raw code and non-empty attributes; plain words search the
            // folded header.
            if (q.re) {
                grezziDi(pr, t);
                trovato = q.re->trovaInParti(pr.grezzi, pr.valori);
            } else {
                trovato = pr.piegata.find(q.testo) != std::string::npos;
            }
            // A negated word found in the header rejects the login without opening its items.
            if (trovato && q.no) {
                passa = false;
                break;
            }
            // Unfound terms are left for the items: positive ones must turn up there, negated ones
            // must not.
            if (!trovato) (q.no ? negati : aperti).push_back(&q);
            restaPositivo = restaPositivo || (!trovato && !q.no);
        }
        if (!passa) continue;

        std::span<const ElementoInChiaro> items;
        // Items are fetched only when something is unsettled or a label/value pair needs them; a
        // null source never is asked.
        const bool chiediElementi =
            fonte && (!aperti.empty() || !negati.empty() || !piano.coppie.empty());
        if (chiediElementi) items = fonte->elementi(voce);

        std::vector<std::string> luoghi;
        if (!aperti.empty() || !negati.empty()) {
            // With no items, a login passes only if no positive term is still missing.
            if (items.empty()) {
                passa = aperti.empty();
            } else {
                // Every value folded, joined as the header's were, for plain words; and raw in
                // UTF-16 for expressions; each only when a term needs it, in guarded memory.
                // Words found in the header still count for "trovato in".
                const bool servonoParole = std::any_of(
                    ricerca.termini.begin(), ricerca.termini.end(),
                    [](const Termine& q) { return q.tipo == Termine::Tipo::testo && !q.re; });
                // Raw UTF-16 is needed for expressions still unsettled. When some positive term is
                // still open, positive expressions already found in the header are needed too, so
                // their item places can be named.
                const auto conRe = [](const Termine* q) { return q->re != nullptr; };
                const bool servonoRe =
                    std::any_of(aperti.begin(), aperti.end(), conRe) ||
                    std::any_of(negati.begin(), negati.end(), conRe) ||
                    (restaPositivo && std::any_of(ricerca.termini.begin(), ricerca.termini.end(),
                                                  [](const Termine& q) { return q.re && !q.no; }));
                // The header text comes first in `unito`, so a plain word matches across header
                // and items in one search.
                if (servonoParole) lav.unito.aggiungi(pr.piegata);
                // Records each value's place in `unito` and, when expressions need it, its raw
                // UTF-16 part, keeping `luoghi` and `parti16` index for index.
                const auto metti = [&](std::string_view s, std::size_t i, bool nota) {
                    std::size_t da = 0;
                    if (servonoParole) {
                        lav.unito.aggiungi("\n");
                        da = lav.unito.size();
                        lav.piega(s, lav.unito);
                    }
                    // The span covers the folded value only, after its "\n" separator.
                    lav.luoghi.push_back({da, servonoParole ? lav.unito.size() - da : 0, i, nota});
                    if (servonoRe) lav.aggiungi16(s);
                };
                // Values before notes, so places listed for values come first.
                for (std::size_t i = 0; i < items.size(); ++i)
                    if (!items[i].valore.empty()) metti(items[i].valore.testo(), i, false);
                for (std::size_t i = 0; i < items.size(); ++i)
                    if (!items[i].nota.empty()) metti(items[i].nota, i, true);

                // Each expression passes over the values once, keeping its first places:
                // enough to say whether it is there and where, for "trovato in".
                struct Trovate {
                    const Termine* q;
                    std::array<std::size_t, kLuoghiMostrati> dove;
                    std::size_t n;
                };
                std::vector<Trovate> trovate;
                // Runs an expression over all item parts once and caches the result. It keeps the
                // count and at most four part indices, which also index `luoghi`.
                const auto trovateDi = [&](const Termine& q) -> const Trovate& {
                    for (const Trovate& gia : trovate)
                        if (gia.q == &q) return gia;
                    Trovate nuove{&q, {}, 0};
                    nuove.n = q.re->partiTrovate(lav.tutti16.testo16(), lav.parti16, nuove.dove);
                    trovate.push_back(nuove);
                    return trovate.back();
                };
                // The k-th place of luoghi.
                const auto inElemento = [&](const Termine& q, std::size_t k) {
                    // Plain words search only the k-th value's folded span, not its neighbours.
                    if (!q.re) {
                        const Lavagna::Luogo& l = lav.luoghi[k];
                        return lav.unito.testo().substr(l.da, l.n).find(q.testo) !=
                               std::string_view::npos;
                    }
                    const Trovate& sue = trovateDi(q);
                    const auto fine = sue.dove.begin() + static_cast<std::ptrdiff_t>(sue.n);
                    return std::find(sue.dove.begin(), fine, k) != fine;
                };
                // A negated term is found anywhere, header included; a positive one must appear
                // somewhere.
                const auto ovunque = [&](const Termine& q) {
                    if (!q.re) return lav.unito.testo().find(q.testo) != std::string_view::npos;
                    return trovateDi(q).n > 0;
                };
                for (const Termine* q : negati)
                    if (ovunque(*q)) passa = false;
                for (const Termine* q : aperti)
                    if (passa && !ovunque(*q)) passa = false;

                // Found only through the items: say where. An expression's places beyond its
                // first few never make it among the places shown.
                if (passa && restaPositivo) {
                    // Names up to four places where a positive text term matches, with each label
                    // in guillemets plus " (nota)" for a note or " (obsoleto)" for an item that is
                    // not live. An expression's matches beyond its first four parts are never
                    // named.
                    for (std::size_t k = 0; k < lav.luoghi.size(); ++k) {
                        if (luoghi.size() == kLuoghiMostrati) break;
                        const Lavagna::Luogo& l = lav.luoghi[k];
                        const bool qui = std::any_of(
                            ricerca.termini.begin(), ricerca.termini.end(), [&](const Termine& q) {
                                return q.tipo == Termine::Tipo::testo && !q.no && inElemento(q, k);
                            });
                        if (!qui) continue;
                        const ElementoInChiaro& e = items[l.elemento];
                        std::string luogo = "«" + e.etichetta + "»";
                        if (l.nota)
                            luogo += sullaNota;
                        else if (!e.vivo)
                            luogo += obsoleto;
                        luoghi.push_back(std::move(luogo));
                    }
                }
            }
        }

        if (passa && piano.perCampo) {
            // `piegato` is the folded header text; a decrypted value has none and is folded
            // here, in guarded memory.
            const auto valutaMini = [&](const Mini& m, std::string_view valore,
                                        const std::string* piegato) {
                switch (m.tipo) {
                    case Mini::Tipo::nessuno:
                        return true;
                    case Mini::Tipo::vuoto:
                        return vuoto(valore);
                    case Mini::Tipo::pieno:
                        return !vuoto(valore);
                    case Mini::Tipo::regex:
                        // A decrypted value is converted into guarded UTF-16 before the expression
                        // reads it.
                        return piegato ? m.re->trova(valore) : m.re->trova(lav.in16(valore));
                    case Mini::Tipo::esatto:
                    case Mini::Tipo::contiene: {
                        std::string_view v;
                        if (piegato) {
                            v = *piegato;
                        } else {
                            lav.uno.pulisci();
                            lav.piega(valore, lav.uno);
                            v = lav.uno.testo();
                        }
                        // Exact matching trims the folded value before comparing it to the folded,
                        // trimmed term.
                        return m.tipo == Mini::Tipo::esatto
                                   ? rifilaJs(v) == m.testo
                                   : v.find(m.testo) != std::string_view::npos;
                    }
                }
                return false;
            };
            // An empty list passes. Otherwise every result or any one must hold, as the form
            // chooses.
            const auto combina = [](const std::vector<bool>& esiti, bool tutti) {
                if (esiti.empty()) return true;
                return tutti ? std::all_of(esiti.begin(), esiti.end(), [](bool b) { return b; })
                             : std::any_of(esiti.begin(), esiti.end(), [](bool b) { return b; });
            };
            std::vector<bool> attr;
            for (const auto& [campo, m] : piano.attr) {
                // A field without an attribute is the code.
                const auto a = attributoDi(campo);
                attr.push_back(a ? valutaMini(m, t.attr[*a].v, &pr.attributi[*a])
                                 : valutaMini(m, t.codice, &pr.codice));
            }
            // A date field holds when all its terms on that date do.
            for (const auto& [campo, termini] : piano.date) {
                // Only date terms, and terms on this field, are counted. All must hold, negation
                // included, for the field to hold.
                bool c = true;
                for (const auto& q : termini)
                    if (q.tipo == Termine::Tipo::data || q.campo == campo)
                        c = c && valutaCampo(q) != q.no;
                attr.push_back(c);
            }
            std::vector<bool> coppie;
            // A pair holds when some item, live unless obsolete ones are allowed, carries the
            // label (any label when it is blank) and a value that passes the test.
            for (const auto& [etichetta, m] : piano.coppie) {
                bool c = false;
                for (const auto& e : items) {
                    if (!e.vivo && !ricerca.perCampo->obsoleti) continue;
                    // Labels compare trimmed and folded on both sides.
                    if (!etichetta.empty() && piegaTesto(rifilaJs(e.etichetta)) != etichetta)
                        continue;
                    if (valutaMini(m, e.valore.testo(), nullptr)) {
                        c = true;
                        break;
                    }
                }
                coppie.push_back(c);
            }
            // Attribute and date results combine one way, pairs another; both groups must pass.
            passa = combina(attr, ricerca.perCampo->tuttiAttr) &&
                    combina(coppie, ricerca.perCampo->tutteCoppie);
        }
        // Wiped before the rejection check, so decrypted bytes are cleared whichever way the login
        // went.
        lav.pulisci();
        if (!passa) continue;

        // Index into `voci`, the places, and the "trovato in" text filled below.
        Trovato trovato{indice, std::move(luoghi), {}};
        if (!trovato.luoghi.empty()) {
            std::string elenco;
            for (const auto& l : trovato.luoghi)
                elenco += (elenco.empty() ? "" : ", ") + l;
            // Places joined by ", " into one argument: "trovato in «Banca», «PIN» (nota)".
            trovato.trovatoIn = traduci("trovato in {0}", elenco);
        }
        esito.righe.push_back(std::move(trovato));
    }

    // Versions no longer listed go, once they are many.
    if (elencoIntero && preparate_.size() > 2 * voci.size() + 1024) {
        // Drops versions not touched by this run once the cache holds more than twice the listed
        // entries plus 1024: with 1000 entries, beyond 3024.
        std::erase_if(preparate_, [&](const auto& p) { return p.second->giro != giro; });
    }
    // Warnings come from the terms alone and are the same for every entry.
    esito.avvisi = avvisiRicerca(ricerca.termini);
    return esito;
}

}  // namespace tovrin
