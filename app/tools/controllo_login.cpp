/*
 * Computes the login check report from decrypted logins without touching any store.
 * passwordDelLogin decides which items count as passwords. controlloLogin walks the logins in use
 * to fill the weak, old and two-step sections and groups repeated values with ripetute.
 * vociPerViolazioni builds breach digests in the same order and under the same keys that
 * aggiungiViolazioni looks up. rapportoInJson turns the finished report into translated sections
 * for the window, carrying names and labels but never a value.
 */
#include "app/tools/controllo_login.h"

#include <algorithm>
#include <regex>
#include <set>
#include <string_view>

#include "app/messages/messaggi.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/normalizza.h"
#include "core/logins/robustezza.h"
#include "core/logins/tempo.h"
#include "core/logins/totp.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

// 24 × 60 × 60 × 1000 milliseconds in a day.
constexpr std::int64_t kMsGiorno = 86'400'000;

// ECMAScript expressions on the normalised (lower-case) label, as the page writes the same
// rule: \b is a boundary of ASCII word characters there too.
bool etichettaPin(const std::string& e) {
    // "pin" and "puk" only as whole words or, for pin, at the start: "codice pin" and "pinguino"
    // match, "spinta" does not; "cvv" and "cvc" match anywhere, as in "cvv2".
    static const std::regex r("\\bpin\\b|^pin|\\bpuk\\b|cvv|cvc");
    return std::regex_search(e, r);
}

// "parola d" + any one character + "ordine": the apostrophe may be typed or typographic, so
// the character is one code point of up to three UTF-8 bytes (one UTF-16 unit for the page).
bool parolaDOrdine(std::string_view e) {
    constexpr std::string_view inizio = "parola d";
    constexpr std::string_view fine = "ordine";
    // Tries each occurrence of "parola d" in turn, starting the next search one byte later.
    for (std::size_t i = e.find(inizio); i != std::string_view::npos; i = e.find(inizio, i + 1)) {
        std::size_t j = i + inizio.size();
        // When "parola d" ends the label, no later occurrence can follow, so the search stops.
        if (j >= e.size()) return false;
        const auto c = static_cast<unsigned char>(e[j]);
        // Byte count from the lead byte: below 0x80 one (the plain apostrophe), 0xE0 to 0xEF three
        // (the typographic one starts with 0xE2), 0xF0 and above is marked 0, everything else two.
        const std::size_t n = c < 0x80 ? 1 : c >= 0xE0 ? (c >= 0xF0 ? 0 : 3) : 2;
        // A four-byte character or a newline does not count as the one character, as the page's
        // "." would not match it.
        if (n == 0 || (n == 1 && c == '\n')) continue;
        j += n;
        if (e.substr(j, fine.size()) == fine) return true;
    }
    return false;
}

bool etichettaPassword(const std::string& e) {
    static const std::regex r(
        "pass|pwd|parola chiave|frase segreta|kennwort|contrase\xc3\xb1"
        "a|mot de passe");
    // Substring matches, so "password wifi" and "PWD" (once normalised) both count.
    return std::regex_search(e, r) || parolaDOrdine(e);
}

std::string nomeDi(const Testata& t) {
    // A description that trims to nothing falls back to the code: "  Banca  " gives "Banca", " "
    // gives the code.
    const std::string_view descrizione = rifilaJs(t.attributo("descrizione").v);
    return descrizione.empty() ? t.codice : std::string(descrizione);
}

std::int64_t giorniDa(const std::string& inserito, std::int64_t adessoMs) {
    const auto ms = msDaIso(inserito);
    // An unreadable date gives 0 days, so it is never old.
    if (!ms) return 0;
    const std::int64_t d = adessoMs - *ms;
    // Whole days, rounded down also for a date ahead.
    return d >= 0 ? d / kMsGiorno : -((-d + kMsGiorno - 1) / kMsGiorno);
}

bool inUso(const LoginDaControllare& l) {
    // A login without a header counts as not in use.
    return l.testata && !l.testata->obsoleto;
}

// Every password of the logins in use, in order: (login, item).
template <typename F>
void perOgniPassword(const std::vector<LoginDaControllare>& logins, F&& f) {
    for (const LoginDaControllare& l : logins) {
        if (!inUso(l)) continue;
        // The same selection as controlloLogin, so the n-th value visited here belongs to the n-th
        // entry of Rapporto::password.
        for (const std::size_t i : passwordDelLogin(l.corpo))
            f(l, l.corpo.elementi[i]);
    }
}

// Byte-wise order, so values differing only in case are different.
bool minore(const BufferSicuro& a, const BufferSicuro& b) {
    const VistaByte x = a.vista();
    const VistaByte y = b.vista();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// Groups of entries sharing one value, groups in order of their first entry.
std::vector<std::vector<VocePassword>> ripetute(const std::vector<LoginDaControllare>& logins,
                                                const std::vector<VocePassword>& voci) {
    // Pointers into the logins' bodies: valid only while logins lives; index i matches voci[i].
    std::vector<const BufferSicuro*> valori;
    perOgniPassword(
        logins, [&](const LoginDaControllare&, const Elemento& e) { valori.push_back(&e.valore); });
    std::vector<std::size_t> ordine(voci.size());
    for (std::size_t i = 0; i < ordine.size(); ++i)
        ordine[i] = i;
    // Sorts indices by value; the stable sort keeps equal values in the logins' order inside each
    // run.
    std::stable_sort(ordine.begin(), ordine.end(),
                     [&](std::size_t a, std::size_t b) { return minore(*valori[a], *valori[b]); });
    std::vector<std::vector<std::size_t>> gruppi;
    for (std::size_t k = 0; k < ordine.size();) {
        std::size_t fine = k + 1;
        // Extends the run while the next value equals the run's first.
        while (fine < ordine.size() && stessoValore(*valori[ordine[k]], *valori[ordine[fine]]))
            ++fine;
        std::set<std::string_view> recs;
        for (std::size_t j = k; j < fine; ++j)
            recs.insert(voci[ordine[j]].rec);
        // A run becomes a group only with at least two distinct recs: one login repeating its own
        // value is no group, but its second entry joins a group that reaches another login.
        if (recs.size() >= 2) gruppi.emplace_back(ordine.begin() + k, ordine.begin() + fine);
        k = fine;
    }
    // First by each group's first entry (its smallest index, as runs stay ascending), then a
    // stable sort by size, so larger groups come first and equal sizes keep the order of their
    // first entry.
    std::sort(gruppi.begin(), gruppi.end(),
              [](const auto& a, const auto& b) { return a.front() < b.front(); });
    std::stable_sort(gruppi.begin(), gruppi.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::vector<std::vector<VocePassword>> esito;
    for (const auto& g : gruppi) {
        auto& gruppo = esito.emplace_back();
        for (const std::size_t i : g)
            gruppo.push_back(voci[i]);
    }
    return esito;
}

// 9545824 as the page writes it in the language shown: 9.545.824 or 9,545,824.
std::string conSeparatori(std::uint64_t n) {
    // Only Italian uses the dot; every other language gets a comma.
    const char separatore = linguaAttuale() == "it" ? '.' : ',';
    std::string cifre = std::to_string(n);
    // Example 9545824: size 7 inserts at 4 giving "9545,824", then at 1 giving "9,545,824"; at i =
    // 1 the loop stops.
    for (std::size_t i = cifre.size(); i > 3; i -= 3)
        cifre.insert(i - 3, 1, separatore);
    return cifre;
}

// Weak covers levels up to 2, so level 2 appears as "discreta"; only 0 and 1 get stronger words.
std::string parolaLivello(int livello) {
    switch (livello) {
        case 0:
            return traduci("debolissima");
        case 1:
            return traduci("debole");
        default:
            return traduci("discreta");
    }
}

json voceInJson(std::string_view rec, std::string_view nome, std::string_view etichetta,
                const std::optional<std::string>& dettaglio) {
    std::string testo(nome);
    // The line shown joins name, label and detail with " · ", skipping what is absent.
    if (!etichetta.empty()) testo.append(" · ").append(etichetta);
    if (dettaglio) testo.append(" · ").append(*dettaglio);
    json j = {{"rec", rec}, {"nome", nome}, {"testo", testo}};
    if (!etichetta.empty()) j["etichetta"] = etichetta;
    // The detail key is always present, null when absent; the label key is left out when empty.
    j["dettaglio"] = dettaglio ? json(*dettaglio) : json(nullptr);
    return j;
}

// Titles and explanations come translated.
json sezione(std::string_view id, const std::string& titolo, std::size_t conteggio,
             const std::string& spiegazione, bool aperta) {
    return {{"id", id},
            {"titolo", titolo},
            {"conteggio", conteggio},
            {"spiegazione", spiegazione},
            {"aperta", aperta}};
}

}  // namespace

// Two passes: first the candidates, then the ones with a password label. The single-candidate
// fallback applies only when no label matched. Example: "token" alone gives "token"; "token" and
// "segreto" give nothing.
std::vector<std::size_t> passwordDelLogin(const Corpo& corpo) {
    std::vector<std::size_t> candidati;
    for (std::size_t i = 0; i < corpo.elementi.size(); ++i) {
        const Elemento& e = corpo.elementi[i];
        if (!e.inUso() || !e.segreto || e.modo == "mnemonico" || e.valore.empty()) continue;
        // PIN-like labels and 2FA seeds are dropped before counting, so "password" plus "pin"
        // leaves one clear password.
        if (etichettaPin(normalizzaEtichetta(e.etichetta)) || totpDiElemento(e)) continue;
        candidati.push_back(i);
    }
    std::vector<std::size_t> password;
    for (const std::size_t i : candidati) {
        if (etichettaPassword(normalizzaEtichetta(corpo.elementi[i].etichetta)))
            password.push_back(i);
    }
    if (password.empty() && candidati.size() == 1) return candidati;
    return password;
}

std::size_t Rapporto::daSistemare() const {
    // A repeated group counts once whatever its size; an entry that is weak, old and breached
    // counts three times; senza2fa is not counted.
    return ripetute.size() + deboli.size() + vecchie.size() + violate.size();
}

Rapporto controlloLogin(const std::vector<LoginDaControllare>& logins, std::int64_t adessoMs) {
    Rapporto r;
    for (const LoginDaControllare& l : logins) {
        if (!inUso(l)) continue;
        // Counts every login in use, even one with no password item.
        ++r.esaminati;
        const auto password = passwordDelLogin(l.corpo);
        for (const std::size_t i : password) {
            const Elemento& e = l.corpo.elementi[i];
            VocePassword v;
            v.rec = l.rec;
            v.nome = nomeDi(*l.testata);
            v.etichetta = e.etichetta;
            v.idElemento = e.id;
            v.inserito = e.inserito;
            v.livello = stimaRobustezza(e.valore.testo()).livello;
            v.giorni = giorniDa(e.inserito, adessoMs);
            // Level 2 or below is weak; more than 365 whole days is old, so exactly 365 is not.
            if (v.livello <= kLivelloDebole) r.deboli.push_back(v);
            if (v.giorni > kGiorniVecchia) r.vecchie.push_back(v);
            r.password.push_back(std::move(v));
        }
        // Any in-use seed counts, so an obsolete seed leaves the login flagged.
        const bool conSeme = std::any_of(
            l.corpo.elementi.begin(), l.corpo.elementi.end(),
            [](const Elemento& e) { return e.inUso() && totpDiElemento(e).has_value(); });
        // Flagged only with a password, a non-blank access address, no seed and a blank
        // second-level note.
        if (!password.empty() && !rifilaJs(l.testata->attributo("urlAccesso").v).empty() &&
            !conSeme && rifilaJs(l.testata->attributo("secondoLivello").v).empty()) {
            r.senza2fa.push_back({l.rec, nomeDi(*l.testata)});
        }
    }
    // Needs r.password complete, since ripetute pairs its entries with the values by index.
    r.ripetute = ripetute(logins, r.password);
    // Stable sorts keep the logins' order among equal levels and equal ages.
    std::stable_sort(r.deboli.begin(), r.deboli.end(),
                     [](const auto& a, const auto& b) { return a.livello < b.livello; });
    std::stable_sort(r.vecchie.begin(), r.vecchie.end(),
                     [](const auto& a, const auto& b) { return a.giorni > b.giorni; });
    return r;
}

std::vector<VoceViolazioni> vociPerViolazioni(const std::vector<LoginDaControllare>& logins) {
    std::vector<VoceViolazioni> voci;
    perOgniPassword(logins, [&](const LoginDaControllare& l, const Elemento& e) {
        // Key rec + "/" + id, the same as VocePassword::chiave, in the order of
        // Rapporto::password.
        voci.push_back({l.rec + "/" + e.id, ImprontaViolazioni(e.valore.vista())});
    });
    return voci;
}

void aggiungiViolazioni(Rapporto& rapporto, const std::map<std::string, std::uint64_t>& volte) {
    rapporto.violazioni = Rapporto::Violazioni::fatto;
    // Clears earlier results, so a second call replaces the first instead of adding to it.
    rapporto.erroreViolazioni.clear();
    rapporto.violate.clear();
    for (VocePassword v : rapporto.password) {
        const auto trovata = volte.find(v.chiave());
        // A key missing from the answers or with a count of 0 is not breached; answers for keys
        // outside the report are ignored.
        if (trovata == volte.end() || trovata->second == 0) continue;
        v.volte = trovata->second;
        rapporto.violate.push_back(std::move(v));
    }
    // Ties keep the order of Rapporto::password.
    std::stable_sort(rapporto.violate.begin(), rapporto.violate.end(),
                     [](const auto& a, const auto& b) { return a.volte > b.volte; });
}

void violazioniNonRiuscite(Rapporto& rapporto, std::string errore) {
    rapporto.violazioni = Rapporto::Violazioni::nonRiuscito;
    rapporto.erroreViolazioni = std::move(errore);
    // Breached entries are dropped, so daSistemare counts only the local sections.
    rapporto.violate.clear();
}

json rapportoInJson(const Rapporto& r) {
    const std::size_t n = r.daSistemare();
    json j;
    j["titolo"] = n == 0 ? traduci("Nessun problema trovato")
                         : plurale(static_cast<std::int64_t>(n), "{0} cosa da sistemare",
                                   "{0} cose da sistemare");
    j["daSistemare"] = n;
    j["esaminati"] =
        traduci("Esaminati {0} login in uso e {1} password.", r.esaminati, r.password.size());
    switch (r.violazioni) {
        case Rapporto::Violazioni::spento:
            j["violazioni"] = traduci(
                "Il controllo delle violazioni note (Have I Been Pwned) è spento: si accende in "
                "Impostazioni.");
            break;
        case Rapporto::Violazioni::nonRiuscito:
            j["violazioni"] =
                traduci("Controllo delle violazioni note non riuscito: {0}", r.erroreViolazioni);
            break;
        case Rapporto::Violazioni::fatto:
            // Null when the breach check ran: the window shows no line for it.
            j["violazioni"] = nullptr;
            break;
    }
    json sezioni = json::array();
    // Sections always come in this order: violate, ripetute, deboli, vecchie, senza2fa; only the
    // first three start open.
    if (!r.violate.empty()) {
        json s = sezione(
            "violate", traduci("Comparse in violazioni note"), r.violate.size(),
            traduci("Queste password sono negli elenchi di password rubate: chi attacca le "
                    "prova per prime. Cambiale subito, anche se il sito non è stato violato."),
            true);
        json voci = json::array();
        for (const auto& v : r.violate) {
            voci.push_back(voceInJson(v.rec, v.nome, v.etichetta,
                                      v.volte == 1
                                          ? traduci("vista 1 volta")
                                          : traduci("vista {0} volte", conSeparatori(v.volte))));
        }
        s["voci"] = std::move(voci);
        sezioni.push_back(std::move(s));
    }
    if (!r.ripetute.empty()) {
        json s =
            sezione("ripetute", traduci("Ripetute"), r.ripetute.size(),
                    traduci("La stessa password in più login: se un sito la perde, gli altri sono "
                            "esposti. Ogni gruppo è una password."),
                    true);
        json gruppi = json::array();
        for (const auto& g : r.ripetute) {
            json gruppo = json::array();
            for (const auto& v : g)
                gruppo.push_back(voceInJson(v.rec, v.nome, v.etichetta, std::nullopt));
            gruppi.push_back(std::move(gruppo));
        }
        s["gruppi"] = std::move(gruppi);
        sezioni.push_back(std::move(s));
    }
    if (!r.deboli.empty()) {
        json s = sezione(
            "deboli", traduci("Deboli"), r.deboli.size(),
            traduci("Corte o prevedibili: si indovinano in fretta. Usa il dado per generarne "
                    "una robusta quando la cambi."),
            true);
        json voci = json::array();
        for (const auto& v : r.deboli)
            voci.push_back(voceInJson(v.rec, v.nome, v.etichetta, parolaLivello(v.livello)));
        s["voci"] = std::move(voci);
        sezioni.push_back(std::move(s));
    }
    if (!r.vecchie.empty()) {
        json s = sezione(
            "vecchie", traduci("Vecchie"), r.vecchie.size(),
            traduci("Inserite più di un anno fa: se il sito lo permette, cambiale ogni tanto, "
                    "partendo dagli account importanti."),
            false);
        json voci = json::array();
        for (const auto& v : r.vecchie) {
            voci.push_back(voceInJson(v.rec, v.nome, v.etichetta,
                                      plurale(v.giorni / kGiorniVecchia, "{0} anno", "{0} anni")));
        }
        s["voci"] = std::move(voci);
        sezioni.push_back(std::move(s));
    }
    if (!r.senza2fa.empty()) {
        json s =
            sezione("senza2fa", traduci("Senza verifica in due passaggi"), r.senza2fa.size(),
                    traduci("Login con un indirizzo d'accesso ma senza un seme 2FA né una nota sul "
                            "secondo livello. Se il sito la offre, attivala e conserva qui il seme "
                            "(vedi il manuale)."),
                    false);
        json voci = json::array();
        for (const auto& l : r.senza2fa)
            voci.push_back(voceInJson(l.rec, l.nome, "", std::nullopt));
        s["voci"] = std::move(voci);
        sezioni.push_back(std::move(s));
    }
    j["sezioni"] = std::move(sezioni);
    return j;
}

}  // namespace tovrin
