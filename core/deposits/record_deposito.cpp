/*
 * Turns the JSON a depositor wrote into a RecordDeposito and back. normalizzaDeposito first checks
 * format, Bunch and login list. voceDa and elementoDa then rebuild each entry from the fields they
 * recognise, silently dropping unknown fields and values of the wrong type. Entries that are not
 * objects, and codes that are missing for an add or are not usable, raise ErroreDeposito with the
 * entry's position. voceInJson and testoDeposito write the record back, and testoDeposito wipes
 * its intermediate JSON and text once the guarded copy exists.
 */
#include "core/deposits/record_deposito.h"

#include <sodium.h>

#include "core/crypto/json_canonico.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/login.h"
#include "core/logins/tempo.h"

namespace tovrin {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kFormato = "tovrin-deposito/1";

// A date is kept as the text given, when that text reads as one.
std::optional<std::string> dataValida(const Json& oggetto, std::string_view campo) {
    const auto it = oggetto.find(campo);
    // Booleans and null never count as dates; a number is tried through its JSON text, e.g. 5
    // becomes "5".
    if (it == oggetto.end() || it->is_null() || it->is_boolean()) return std::nullopt;
    const std::string testo = it->is_string() ? it->get<std::string>() : it->dump();
    // Once msDaIso accepts it, the text is kept as given, not reformatted.
    if (testo.empty() || !msDaIso(testo)) return std::nullopt;
    return testo;
}

std::string testoDi(const Json& oggetto, std::string_view campo) {
    const auto it = oggetto.find(campo);
    // Anything but a string reads as empty, so a missing field and a wrong type are treated alike.
    return it != oggetto.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ElementoVoce elementoDa(const Json& e) {
    ElementoVoce el;
    el.etichetta = testoDi(e, "etichetta");
    // A non-string value leaves valore default-constructed.
    if (const auto v = e.find("valore"); v != e.end() && v->is_string())
        el.valore = BufferSicuro::daTesto(v->get_ref<const std::string&>());
    // Any modo other than "mnemonico", a missing one included, becomes "chiaro".
    el.modo = testoDi(e, "modo") == "mnemonico" ? "mnemonico" : "chiaro";
    // segreto is set only from a real boolean; otherwise it stays unset, and voceInJson then omits
    // it.
    if (const auto s = e.find("segreto"); s != e.end() && s->is_boolean())
        el.segreto = s->get<bool>();
    el.nota = testoDi(e, "nota");
    el.obsoletoDal = dataValida(e, "obsoletoDal");
    el.inserito = dataValida(e, "inserito");
    return el;
}

// `n` is the entry's 1-based position, used only in error messages.
Voce voceDa(const Json& v, std::size_t n) {
    const std::string numero = std::to_string(n);
    Voce voce;
    const std::string se = testoDi(v, "se");
    // Any se other than "crea" or "aggiungi", a missing one included, means create-or-add.
    voce.se = se == "crea"       ? Voce::Se::crea
              : se == "aggiungi" ? Voce::Se::aggiungi
                                 : Voce::Se::creaOAggiungi;
    const auto codice = v.find("codice");
    // A code counts as absent when missing, null, or a string that trims to empty; a non-empty
    // string code is stored untrimmed.
    const bool senzaCodice = codice == v.end() || codice->is_null() ||
                             (codice->is_string() && rifilaJs(codice->get<std::string>()).empty());
    // Only "aggiungi" requires a code; the other kinds may leave it to be settled later as
    // provisional.
    if (senzaCodice && voce.se == Voce::Se::aggiungi)
        throw ErroreDeposito("Voce " + numero +
                             ": per aggiungere elementi serve il codice del login.");
    if (!senzaCodice) {
        if (codice->is_string()) {
            voce.codice = codice->get<std::string>();
        } else if (codice->is_number_integer()) {
            voce.codice = codice->dump();
        } else if (codice->is_number_float()) {
            // A whole number written with a fraction still names the same code.
            const double d = codice->get<double>();
            // The round trip through long long detects a fraction: 7.0 gives "7", 1.5 throws.
            if (d != static_cast<double>(static_cast<long long>(d)))
                throw ErroreDeposito("Voce " + numero + ": codice non valido.");
            voce.codice = std::to_string(static_cast<long long>(d));
        } else {
            throw ErroreDeposito("Voce " + numero + ": codice non valido.");
        }
    }
    const auto provvisorio = v.find("provvisorio");
    // An entry with no code is always provisional; one with a code is provisional only when it
    // says so with a true boolean.
    voce.provvisorio = senzaCodice || (provvisorio != v.end() && provvisorio->is_boolean() &&
                                       provvisorio->get<bool>());
    if (const auto attr = v.find("attr"); attr != v.end() && attr->is_object()) {
        for (const auto& [nome, valore] : attr->items()) {
            // Only names indiceAttributo knows, with string values, are kept.
            const auto i = indiceAttributo(nome);
            if (i && valore.is_string()) voce.attr[*i] = valore.get<std::string>();
        }
    }
    if (const auto el = v.find("elementi"); el != v.end() && el->is_array()) {
        for (const auto& e : *el) {
            // Non-object items are skipped without error, unlike non-object entries.
            if (e.is_object()) voce.elementi.push_back(elementoDa(e));
        }
    }
    voce.creato = dataValida(v, "creato");
    voce.modificato = dataValida(v, "modificato");
    // true marks the entry obsolete with no date, and a readable date keeps its text; false or
    // anything else leaves the default.
    if (const auto o = v.find("obsoleto"); o != v.end() && o->is_boolean() && o->get<bool>()) {
        voce.obsoleto = true;
    } else if (auto dal = dataValida(v, "obsoleto")) {
        voce.obsoleto = std::move(*dal);
    }
    return voce;
}

}  // namespace

RecordDeposito normalizzaDeposito(const Json& record, std::string_view idBunch,
                                  std::string_view ora) {
    // Checks run in this order, so a record that fails several reports only the first.
    if (!record.is_object() || testoDi(record, "formato") != kFormato)
        throw ErroreDeposito("Non è un deposito tovrin.");
    if (testoDi(record, "cassaforte") != idBunch)
        throw ErroreDeposito("Il deposito è per un altro Bunch.");
    const auto login = record.find("login");
    if (login == record.end() || !login->is_array()) throw ErroreDeposito("Deposito senza login.");
    RecordDeposito r;
    r.cassaforte = std::string(idBunch);
    r.da = std::string(rifilaJs(testoDi(record, "da")));
    if (r.da.empty()) r.da = "sconosciuto";
    const auto creato = record.find("creato");
    // The creation time is not checked as a date: a string is kept, any other value keeps its JSON
    // text, and only absent or null takes `ora`.
    r.creato = creato == record.end() || creato->is_null() ? std::string(ora)
               : creato->is_string()                       ? creato->get<std::string>()
                                                           : creato->dump();
    std::size_t n = 0;
    for (const auto& v : *login) {
        ++n;
        if (!v.is_object()) throw ErroreDeposito("Voce " + std::to_string(n) + ": non è un login.");
        r.login.push_back(voceDa(v, n));
    }
    return r;
}

// Fields are written under the names and spellings voceDa reads; codice, se, attr and elementi
// always appear, the rest only when set.
Json voceInJson(const Voce& voce) {
    Json v = Json::object();
    v["codice"] = voce.codice;
    v["se"] = voce.se == Voce::Se::crea       ? "crea"
              : voce.se == Voce::Se::aggiungi ? "aggiungi"
                                              : "crea-o-aggiungi";
    Json attr = Json::object();
    for (std::size_t i = 0; i < nomiAttributi.size(); ++i) {
        // Empty attributes are left out rather than written as empty strings.
        if (!voce.attr[i].empty()) attr[std::string(nomiAttributi[i])] = voce.attr[i];
    }
    v["attr"] = std::move(attr);
    Json elementi = Json::array();
    for (const ElementoVoce& e : voce.elementi) {
        Json el = Json::object();
        el["etichetta"] = e.etichetta;
        // The value lands in an ordinary string here, which is why callers wipe the result with
        // azzeraJson.
        el["valore"] = std::string(e.valore.testo());
        el["modo"] = e.modo;
        if (e.segreto) el["segreto"] = *e.segreto;
        if (!e.nota.empty()) el["nota"] = e.nota;
        if (e.obsoletoDal) el["obsoletoDal"] = *e.obsoletoDal;
        if (e.inserito) el["inserito"] = *e.inserito;
        elementi.push_back(std::move(el));
    }
    v["elementi"] = std::move(elementi);
    if (voce.provvisorio) v["provvisorio"] = true;
    if (voce.creato) v["creato"] = *voce.creato;
    if (voce.modificato) v["modificato"] = *voce.modificato;
    // obsoleto false writes no field at all.
    if (const auto* vero = std::get_if<bool>(&voce.obsoleto); vero && *vero) v["obsoleto"] = true;
    if (const auto* dal = std::get_if<std::string>(&voce.obsoleto)) v["obsoleto"] = *dal;
    return v;
}

BufferSicuro testoDeposito(const RecordDeposito& record) {
    Json r = Json::object();
    r["formato"] = kFormato;
    r["cassaforte"] = record.cassaforte;
    r["da"] = record.da;
    r["creato"] = record.creato;
    Json login = Json::array();
    for (const Voce& v : record.login)
        login.push_back(voceInJson(v));
    r["login"] = std::move(login);
    std::string testo = testoTupla(r);
    // Values are wiped from the tree before it is destroyed, and from the text right after its
    // guarded copy, leaving the returned buffer as their only copy.
    azzeraJson(r);
    BufferSicuro sicuro = BufferSicuro::daTesto(testo);
    sodium_memzero(testo.data(), testo.size());
    return sicuro;
}

}  // namespace tovrin
