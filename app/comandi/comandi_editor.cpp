/*
 * Registers the commands behind the login form of the open Bunch: checks on the code, the next
 * free code, labels that look secret, generated passwords, suggestions, favourite labels, typed
 * 2FA codes and the save itself. Every handler that reads or writes the Bunch goes through
 * `aperta`, which throws when no Bunch is open. `salva` loads the existing header and body when
 * `rec` names a login. It then applies the form in a fixed order: code and attributes, the login's
 * obsolescence, items made obsolete, items put back, and new items. Both parts go to the gestore
 * in one call. The handlers capture `servizi` by reference, so it must outlive the returned
 * commands.
 */
#include "app/comandi/comandi_editor.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/messages/messaggi.h"
#include "app/tools/generatore.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/errori.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/login.h"
#include "core/logins/normalizza.h"
#include "core/logins/robustezza.h"
#include "core/logins/salvataggio.h"
#include "core/logins/segretezza.h"
#include "core/logins/suggerimenti.h"
#include "core/logins/tempo.h"
#include "core/logins/totp.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// This is the "a Bunch must be open" precondition for every caller. It returns the open Cassaforte
// or throws ErroreCassaforte with a translated message.
Cassaforte& aperta(ServiziApplicazione& servizi) {
    Cassaforte* c = servizi.gestore().aperta();
    if (!c) throw ErroreCassaforte(traduci("Nessun Bunch aperto."));
    return *c;
}

// The time comes from the gestore's clock, not the system clock, so every timestamp of one save
// shares its source.
std::string adesso(ServiziApplicazione& servizi) {
    return isoDaMs(servizi.gestore().orario().adessoMs());
}

// A `dal` that is not a string, or that msDaIso cannot parse, falls back to now. A parsed one is
// rewritten through isoDaMs, so the stored text is whatever that round trip produces.
std::string dataOAdesso(ServiziApplicazione& servizi, const json& dal) {
    if (dal.is_string()) {
        if (const auto ms = msDaIso(dal.get<std::string>())) return isoDaMs(*ms);
    }
    return adesso(servizi);
}

// The answer always has `normalizzato` and `valido`, plus one `riga` line. The checks run in
// order: empty, malformed, taken by another login, then free. `rec` is the login being edited, so
// its own code is not reported as taken. For example, "banca" with the banca login's rec gives
// "Libero.".
json controllaCodice(ServiziApplicazione& servizi, const std::string& digitato,
                     const std::optional<std::string>& rec) {
    const std::string codice = normalizzaCodice(digitato);
    json j = {{"normalizzato", codice}, {"valido", false}};
    if (codice.empty()) {
        j["riga"] = traduci(
            "Serve un codice: lo usano i depositi e le importazioni per ritrovare il login.");
        return j;
    }
    if (!codiceValido(codice)) {
        j["riga"] = traduci("Solo lettere minuscole, cifre e . _ - @ + (al massimo 80).");
        return j;
    }
    // Deleted logins do not hold their code.
    if (const auto chi = aperta(servizi).trovaCodice(codice); chi && chi != rec) {
        j["riga"] = traduci("Esiste già un login con il codice «{0}».", codice);
        return j;
    }
    j["valido"] = true;
    // The line tells the user when normalisation changed the text, as with "Due Parole" being
    // saved as "due-parole".
    j["riga"] =
        codice == digitato ? traduci("Libero.") : traduci("Sarà salvato come «{0}».", codice);
    return j;
}

// The set of live codes is copied into a vector for prossimoCodice. The test shows "1" while only
// "banca" exists, and "42" once a login coded "41" is saved.
std::string prossimo(ServiziApplicazione& servizi) {
    const std::set<std::string> vivi = aperta(servizi).codici();
    return prossimoCodice(std::vector<std::string>(vivi.begin(), vivi.end()));
}

// The values of the new items arrive apart, as one secret: a JSON array of texts in the order
// of `nuovi`. Each goes into guarded memory and the parsed copy is overwritten.
std::vector<BufferSicuro> leggiValori(const BufferSicuro& valori, std::size_t quanti) {
    // The third argument turns off exceptions, so bad JSON yields a discarded value. That value
    // fails is_array, and malformed text ends in the same ErroreArgomento as a wrong count.
    ojson lista = ojson::parse(valori.testo(), nullptr, false);
    std::vector<BufferSicuro> fatti;
    const bool buona =
        lista.is_array() && lista.size() == quanti &&
        std::all_of(lista.begin(), lista.end(), [](const ojson& v) { return v.is_string(); });
    // Nothing is copied unless the whole list is good: the right length and strings only. So no
    // partial result is ever returned.
    if (buona) {
        for (const ojson& v : lista)
            fatti.push_back(BufferSicuro::daTesto(v.get_ref<const std::string&>()));
    }
    // The parsed copy is wiped before the throw below, so it is cleared on both the good and the
    // bad path.
    azzeraJson(lista);
    if (!buona)
        throw ErroreArgomento("comando salva_login: i valori non corrispondono agli elementi");
    return fatti;
}

// With no `rec`, a new login is built on a fresh header stamped now. With `rec`, the stored header
// and body are loaded and edited in place.
QCoro::Task<json> salva(ServiziApplicazione& servizi, std::optional<std::string> rec, json modulo,
                        BufferSicuro valori) {
    Cassaforte& c = aperta(servizi);
    const std::string ora = adesso(servizi);
    Testata testata = nuovaTestata(ora);
    Corpo corpo;
    if (rec) {
        const auto t = c.testataLogin(*rec);
        std::optional<Corpo> attuale = c.corpo(*rec);
        // If either the header or the body is missing, the login counts as unknown and nothing is
        // saved.
        if (!t || !attuale) throw ErroreCassaforte(traduci("Login inesistente."));
        testata = *t;
        corpo = std::move(*attuale);
    }
    // A missing code becomes "", which the save then has to deal with. Attributes are copied by
    // position onto nomiAttributi, and extra entries on either side are ignored. Each copied entry
    // must be a string, or `get` throws.
    testata.codice = modulo.value("codice", "");
    const json& attributi = modulo.at("attributi");
    for (std::size_t i = 0; i < nomiAttributi.size() && i < attributi.size(); ++i)
        testata.attributo(nomiAttributi[i]).v = attributi[i].get<std::string>();
    // An object marks the whole login obsolete; anything else, such as the null the tests send,
    // clears it. The declared time is kept from an earlier obsolescence, so saving again does not
    // move it. `dal` is left unset when it is missing or cannot be parsed.
    if (const json& o = modulo.at("obsoleto"); o.is_object()) {
        Obsolescenza nuova;
        if (o.contains("dal") && o["dal"].is_string()) {
            if (const auto ms = msDaIso(o["dal"].get<std::string>())) nuova.dal = isoDaMs(*ms);
        }
        nuova.dichiarato = testata.obsoleto ? testata.obsoleto->dichiarato : ora;
        testata.obsoleto = std::move(nuova);
    } else {
        testata.obsoleto.reset();
    }
    // Saved items are only made obsolete here, never changed.
    for (const json& o : modulo.at("obsoleti")) {
        const std::string id = o.at("id");
        auto it = std::find_if(corpo.elementi.begin(), corpo.elementi.end(),
                               [&](const Elemento& e) { return e.id == id; });
        if (it == corpo.elementi.end()) throw ErroreCassaforte(traduci("Elemento inesistente."));
        if (it->inUso()) {
            it->obsoletoDal = dataOAdesso(servizi, o.value("dal", json(nullptr)));
            it->dichiarato = ora;
        }
    }
    // Obsolete items put back in use come back as new copies; the obsolete ones stay.
    for (const json& id : modulo.value("rimessi", json::array())) {
        const auto it = std::find_if(corpo.elementi.begin(), corpo.elementi.end(),
                                     [&](const Elemento& e) { return e.id == id; });
        if (it == corpo.elementi.end() || it->inUso())
            throw ErroreCassaforte(traduci("Elemento inesistente."));
        rimettiInUso(corpo, id.get<std::string>(), ora);
    }
    const json& nuovi = modulo.at("nuovi");
    // A values count that differs from `nuovi` throws here, after the edits above but before
    // anything reaches the gestore, so nothing is saved.
    std::vector<BufferSicuro> valoriNuovi = leggiValori(valori, nuovi.size());
    // New items go after the items in use, before the obsolete ones.
    auto dove = std::find_if(corpo.elementi.begin(), corpo.elementi.end(),
                             [](const Elemento& e) { return !e.inUso(); });
    std::size_t posto = static_cast<std::size_t>(dove - corpo.elementi.begin());
    for (std::size_t i = 0; i < nuovi.size(); ++i) {
        const json& n = nuovi[i];
        std::string etichetta = n.value("etichetta", "");
        const std::string nota(rifilaJs(n.value("nota", "")));
        // A new item with an empty value and no note is dropped. One with a note is kept even with
        // an empty value, and a label that is blank after trimming becomes "senza etichetta". In
        // the test, four new entries give three items.
        if (valoriNuovi[i].vista().empty() && nota.empty()) continue;
        if (rifilaJs(etichetta).empty()) etichetta = traduci("senza etichetta");
        Elemento e = nuovoElemento(etichetta, std::move(valoriNuovi[i]), ora);
        e.segreto = n.value("segreto", false);
        // Any mode other than "mnemonico", including a missing one, is stored as "chiaro".
        e.modo = n.value("modo", "chiaro") == "mnemonico" ? "mnemonico" : "chiaro";
        e.nota = nota;
        corpo.elementi.insert(corpo.elementi.begin() + static_cast<std::ptrdiff_t>(posto++),
                              std::move(e));
    }
    // The answer is the string the gestore returns. The tests use it as `rec` for later saves and
    // reads.
    const std::string salvato =
        co_await servizi.gestore().salva(rec, std::move(testata), std::move(corpo));
    co_return json(salvato);
}

// Offered for an item's label even when no login has them yet.
constexpr std::string_view etichetteSolite[] = {"username",
                                                "password",
                                                "email",
                                                "pin",
                                                "puk",
                                                "user id",
                                                "codice utente",
                                                "numero carta",
                                                "cvv",
                                                "iban",
                                                "domanda di sicurezza",
                                                "risposta di sicurezza",
                                                "codici di recupero"};

// What the form suggests beyond the attributes' values: the keywords, and the item labels in use
// (the headers list them, nothing is decrypted) with the usual ones after them, most frequent
// first; and the favourite labels for the chips and the stars.
json suggerimentiEditor(ServiziApplicazione& servizi) {
    std::vector<const Testata*> testate;
    std::vector<std::string> etichette;
    for (const VoceElenco& v : aperta(servizi).elenco(false)) {
        if (!v.testata) continue;
        testate.push_back(v.testata.get());
        etichette.insert(etichette.end(), v.testata->etichette.begin(), v.testata->etichette.end());
    }
    // valoriFrequenti orders the labels with the most frequent first. The test shows "pin", used
    // twice, ahead of "zeta" and listed only once.
    std::vector<std::string> tutte = valoriFrequenti(std::move(etichette));
    // The transparent comparator lets the string_view entries below be looked up without building
    // strings.
    const std::set<std::string, std::less<>> presenti(tutte.begin(), tutte.end());
    std::vector<std::string> solite;
    // Usual labels that are already in use are skipped, so no label is offered twice.
    for (const std::string_view e : etichetteSolite)
        if (!presenti.contains(e)) solite.emplace_back(e);
    // Never used: all equally rare, so in Italian order after the others.
    for (std::string& e : valoriFrequenti(std::move(solite)))
        tutte.push_back(std::move(e));
    return {{"parole", paroleFrequenti(testate)},
            {"etichette", tutte},
            {"preferite", servizi.gestore().preferite()}};
}

// Anything that is not an object, including omitted options, leaves every default; the test gets
// 20 characters. A length that is not an integer, and a flag that is not a boolean, are ignored.
// The length is clamped, so 500 becomes 64.
OpzioniGeneratore opzioniGeneratore(const json& j) {
    OpzioniGeneratore o;
    if (!j.is_object()) return o;
    const auto si = [&j](const char* nome, bool& dove) {
        if (const auto v = j.find(nome); v != j.end() && v->is_boolean()) dove = v->get<bool>();
    };
    if (const auto l = j.find("lunghezza"); l != j.end() && l->is_number_integer())
        o.lunghezza = std::clamp(l->get<int>(), kLunghezzaMinima, kLunghezzaMassima);
    si("minuscole", o.minuscole);
    si("maiuscole", o.maiuscole);
    si("cifre", o.cifre);
    si("simboli", o.simboli);
    si("senzaAmbigui", o.senzaAmbigui);
    return o;
}

// The 2FA code a value being typed would give, or null while it holds no seed. The seed came
// from the page, where the user typed it; only the code goes back.
json codiceDigitato(ServiziApplicazione& servizi, const std::string& etichetta,
                    const BufferSicuro& valore) {
    // totpDiElemento decides from both the label and the value. The test accepts a bare seed under
    // "totp" but not under "note", and an otpauth link under any label.
    const auto parametri = totpDiElemento(etichetta, valore.testo());
    if (!parametri) return nullptr;
    const CodiceTotp c = codiceAttuale(*parametri, servizi.gestore().orario().adessoMs());
    // The issuer and account are joined with " · ", so "Banca" and "mario" give "Banca · mario".
    // Either one alone stands by itself, and with neither the text is "".
    std::string chi = parametri->emittente.value_or("");
    if (parametri->account && !parametri->account->empty())
        chi += (chi.empty() ? "" : " · ") + *parametri->account;
    return {
        {"codice", c.codice}, {"secondi", c.secondiRimasti}, {"periodo", c.periodo}, {"chi", chi}};
}

}  // namespace

// The synchronous handlers answer at once. preferenza_etichetta and salva_login write to the Bunch
// through the gestore and are awaited as coroutines.
std::vector<Comando> comandiEditor(ServiziApplicazione& servizi) {
    using T = TipoArgomento;
    return {
        {"controlla_codice",
         {{"codice", T::testo}, {"rec", T::testoONull, true}},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti& a) -> Risultato {
             return controllaCodice(servizi, a.testo("codice"), a.testoONull("rec"));
         })},
        {"prossimo_codice",
         {},
         TipoRisultato::json,
         GestoreSincrono(
             [&servizi](const Argomenti&) -> Risultato { return json(prossimo(servizi)); })},
        {"sembra_segreto",
         {{"etichetta", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti& a) -> Risultato {
             // The label is normalised before the check, so " Chiave  SSH server" is tested as
             // "chiave ssh server" and returned in that form.
             const std::string etichetta = normalizzaEtichetta(a.testo("etichetta"));
             return json{{"etichetta", etichetta}, {"segreta", sembraSegreto(etichetta)}};
         })},
        {"genera_password",
         {{"opzioni", T::json, true}},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti& a) -> Risultato {
             // The user asked for it to fill the field: it reaches the page, with its strength.
             const BufferSicuro password =
                 generaPassword(opzioniGeneratore(a.valoreJson("opzioni")));
             // The strength is estimated on the generated text, and both the bits and the level go
             // back with the password.
             const Robustezza r = stimaRobustezza(password.testo());
             return json{{"password", std::string(password.testo())},
                         {"bit", r.bit},
                         {"livello", r.livello}};
         })},
        {"suggerimenti_editor",
         {},
         TipoRisultato::json,
         GestoreSincrono(
             [&servizi](const Argomenti&) -> Risultato { return suggerimentiEditor(servizi); })},
        {"preferenza_etichetta",
         {{"etichetta", T::testo}, {"preferita", T::booleano}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             // This call is made only for its throw: marking a label fails when no Bunch is open.
             aperta(servizi);
             const std::string etichetta = normalizzaEtichetta(a.testo("etichetta"));
             // An empty label is no label: nothing to mark.
             if (!etichetta.empty())
                 co_await servizi.gestore().preferenza(etichetta, a.booleano("preferita"));
             // The answer is the whole favourites list after the change, for example ["numero
             // carta"].
             co_return json(servizi.gestore().preferite());
         })},
        {"codice_totp_digitato",
         {{"etichetta", T::testo}, {"valore", T::segreto}},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti& a) -> Risultato {
             return codiceDigitato(servizi, a.testo("etichetta"), a.segreto("valore"));
         })},
        {"salva_login",
         {{"rec", T::testoONull, true}, {"modulo", T::json}, {"valori", T::segreto}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             // The form's JSON and the secret values go separately, matching the two inputs of
             // `salva`.
             json fatto = co_await salva(servizi, a.testoONull("rec"), a.valoreJson("modulo"),
                                         a.segreto("valori"));
             co_return fatto;
         })},
    };
}

}  // namespace tovrin
