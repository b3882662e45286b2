/*
 * Converts the device registry, with its Bunch entries, their replicas and its deletions, to and
 * from ordered JSON. Writers always write the required members and write optional members only
 * when they are present or true. Readers are lenient: an entry or replica without a string id is
 * dropped, and a member of the wrong type is treated as absent. valoreDaJson is the only reader
 * that throws, and it does so only for a top level that is not an object or for a version above 1.
 * The lookup methods scan their vectors linearly by id.
 */
#include "replication/registry/valore_registro.h"

#include "core/crypto/errore.h"

namespace tovrin {

using Json = nlohmann::ordered_json;

namespace {

// Returns the first element whose id matches, so a duplicate id is never found, or otherwise a
// null pointer of the same const-ness. decltype is unevaluated, so front() is never called and an
// empty vector is fine.
template <typename V>
auto* trovaPerId(V& elenco, std::string_view id) {
    for (auto& elemento : elenco) {
        if (elemento.id == id) return &elemento;
    }
    return static_cast<decltype(&elenco.front())>(nullptr);
}

// A member that is missing or not a string reads as absent, so a number where text is expected is
// ignored.
std::optional<std::string> testo(const Json& j, const char* campo) {
    auto it = j.find(campo);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only a JSON true counts. A missing member, false, or the string "true" all give false.
bool vero(const Json& j, const char* campo) {
    auto it = j.find(campo);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

std::vector<std::string> testi(const Json& j, const char* campo) {
    std::vector<std::string> r;
    auto it = j.find(campo);
    // Items that are not strings are dropped, and a member that is missing or not an array gives
    // an empty vector.
    if (it == j.end() || !it->is_array()) return r;
    for (const auto& e : *it) {
        if (e.is_string()) r.push_back(e.get<std::string>());
    }
    return r;
}

void metti(Json& j, const char* campo, const std::optional<std::string>& valore) {
    // An absent value leaves the member out instead of writing null.
    if (valore) j[campo] = *valore;
}

template <typename T, typename F>
Json elenco(const std::vector<T>& voci, F inJson) {
    Json a = Json::array();
    for (const auto& v : voci)
        a.push_back(inJson(v));
    return a;
}

template <typename F>
void perOgni(const Json& j, const char* campo, F leggi) {
    auto it = j.find(campo);
    if (it == j.end() || !it->is_array()) return;
    for (const auto& e : *it) {
        // Items that are not objects are skipped without error.
        if (e.is_object()) leggi(e);
    }
}

Json voceInJson(const VoceRegistro& v) {
    Json j = Json::object();
    j["id"] = v.id;
    j["etichetta"] = v.etichetta;
    j["copie"] = elenco(v.copie, copiaInJson);
    j["aggiunta"] = v.aggiunta;
    j["testata"] = v.testata;
    metti(j, "copiaPreferita", v.copiaPreferita);
    metti(j, "ultimaApertura", v.ultimaApertura);
    metti(j, "radice", v.radice);
    // Written even when the list is empty, so "none" and "empty" stay distinct. The reader at the
    // check for amministratori restores this distinction.
    if (v.amministratori) j["amministratori"] = *v.amministratori;
    // accessi and nonQui are omitted when empty, and reading a missing member gives empty again,
    // so a round trip keeps the value.
    if (!v.accessi.empty()) {
        Json accessi = Json::object();
        for (const auto& [nome, blocco] : v.accessi)
            accessi[nome] = blocco;
        j["accessi"] = std::move(accessi);
    }
    if (!v.nonQui.empty()) j["nonQui"] = v.nonQui;
    metti(j, "proceduraVista", v.proceduraVista);
    return j;
}

std::optional<VoceRegistro> voceDaJson(const Json& j) {
    auto id = testo(j, "id");
    if (!id) return std::nullopt;
    VoceRegistro v;
    v.id = *id;
    v.etichetta = testo(j, "etichetta").value_or("");
    perOgni(j, "copie", [&](const Json& c) {
        if (auto copia = copiaDaJson(c)) v.copie.push_back(std::move(*copia));
    });
    v.aggiunta = testo(j, "aggiunta").value_or("");
    // Kept only when it is an object; otherwise testata stays a JSON null.
    if (auto t = j.find("testata"); t != j.end() && t->is_object()) v.testata = *t;
    v.copiaPreferita = testo(j, "copiaPreferita");
    v.ultimaApertura = testo(j, "ultimaApertura");
    v.radice = testo(j, "radice");
    // Presence is checked separately from testi, so an array with no string items still gives an
    // engaged empty list, while a missing member leaves the optional empty.
    if (auto a = j.find("amministratori"); a != j.end() && a->is_array())
        v.amministratori = testi(j, "amministratori");
    if (auto a = j.find("accessi"); a != j.end() && a->is_object()) {
        for (const auto& [nome, blocco] : a->items()) {
            // Blocks that are not strings are dropped.
            if (blocco.is_string()) v.accessi[nome] = blocco.get<std::string>();
        }
    }
    v.nonQui = testi(j, "nonQui");
    v.proceduraVista = testo(j, "proceduraVista");
    return v;
}

Json cancellazioneInJson(const Cancellazione& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["etichetta"] = c.etichetta;
    j["quando"] = c.quando;
    metti(j, "lapide", c.lapide);
    if (!c.restano.empty()) {
        // The "sorte" member is stored inside each replica's own object. The reader takes it from
        // that same object.
        j["restano"] = elenco(c.restano, [](const CopiaDaSistemare& r) {
            Json copia = copiaInJson(r.copia);
            copia["sorte"] = r.sorte;
            return copia;
        });
    }
    if (!c.lapidi.empty()) j["lapidi"] = elenco(c.lapidi, copiaInJson);
    return j;
}

std::optional<Cancellazione> cancellazioneDaJson(const Json& j) {
    auto id = testo(j, "id");
    if (!id) return std::nullopt;
    Cancellazione c;
    c.id = *id;
    c.etichetta = testo(j, "etichetta").value_or("");
    c.quando = testo(j, "quando").value_or("");
    c.lapide = testo(j, "lapide");
    perOgni(j, "restano", [&](const Json& r) {
        // An item whose replica cannot be read is dropped together with its sorte. A missing sorte
        // becomes empty.
        if (auto copia = copiaDaJson(r))
            c.restano.push_back({std::move(*copia), testo(r, "sorte").value_or("")});
    });
    perOgni(j, "lapidi", [&](const Json& r) {
        if (auto copia = copiaDaJson(r)) c.lapidi.push_back(std::move(*copia));
    });
    return c;
}

}  // namespace

CopiaRegistro* VoceRegistro::trova(std::string_view idCopia) {
    return trovaPerId(copie, idCopia);
}
const CopiaRegistro* VoceRegistro::trova(std::string_view idCopia) const {
    return trovaPerId(copie, idCopia);
}
VoceRegistro* ValoreRegistro::voce(std::string_view idBunch) {
    return trovaPerId(cassaforti, idBunch);
}
const VoceRegistro* ValoreRegistro::voce(std::string_view idBunch) const {
    return trovaPerId(cassaforti, idBunch);
}
Cancellazione* ValoreRegistro::cancellato(std::string_view idBunch) {
    return trovaPerId(cancellati, idBunch);
}
const Cancellazione* ValoreRegistro::cancellato(std::string_view idBunch) const {
    return trovaPerId(cancellati, idBunch);
}

Json copiaInJson(const CopiaRegistro& c) {
    // The place reference goes in first, so the members set below overwrite any member of the same
    // name that it wrote.
    Json j = riferimentoInJson(c);
    j["id"] = c.id;
    j["dissociata"] = c.dissociata;
    j["daAllineare"] = c.daAllineare;
    j["aggiunta"] = c.aggiunta;
    // Flags are written only when true. The reader treats a missing flag as false, so a round trip
    // gives the same value.
    if (c.daCreare) j["daCreare"] = true;
    metti(j, "idGlobale", c.idGlobale);
    if (c.morta) j["morta"] = true;
    if (c.lapide) {
        j["lapide"] = Json{{"quando", c.lapide->quando},
                           {"nomeDispositivo", c.lapide->nomeDispositivo},
                           {"etichetta", c.lapide->etichetta}};
    }
    if (c.occasionale) j["occasionale"] = true;
    metti(j, "ultimoEsito", c.ultimoEsito);
    metti(j, "ultimoAllineamento", c.ultimoAllineamento);
    metti(j, "revisioneVista", c.revisioneVista);
    return j;
}

std::optional<CopiaRegistro> copiaDaJson(const Json& j) {
    auto rif = riferimentoDaJson(j);
    auto id = testo(j, "id");
    // Both a readable place reference and a string id are required.
    if (!rif || !id) return std::nullopt;
    CopiaRegistro c;
    // Assigns only the RiferimentoLuogo base part of c.
    static_cast<RiferimentoLuogo&>(c) = std::move(*rif);
    c.id = *id;
    c.dissociata = vero(j, "dissociata");
    c.daAllineare = vero(j, "daAllineare");
    c.aggiunta = testo(j, "aggiunta").value_or("");
    c.daCreare = vero(j, "daCreare");
    c.idGlobale = testo(j, "idGlobale");
    c.morta = vero(j, "morta");
    if (auto l = j.find("lapide"); l != j.end() && l->is_object()) {
        // Missing subfields become empty strings.
        c.lapide = LapideRegistro{testo(*l, "quando").value_or(""),
                                  testo(*l, "nomeDispositivo").value_or(""),
                                  testo(*l, "etichetta").value_or("")};
    }
    c.occasionale = vero(j, "occasionale");
    c.ultimoEsito = testo(j, "ultimoEsito");
    c.ultimoAllineamento = testo(j, "ultimoAllineamento");
    c.revisioneVista = testo(j, "revisioneVista");
    return c;
}

Json valoreInJson(const ValoreRegistro& valore) {
    Json j = Json::object();
    j["v"] = valore.v;
    j["dispositivo"] = valore.dispositivo;
    metti(j, "nomeDispositivo", valore.nomeDispositivo);
    j["cassaforti"] = elenco(valore.cassaforti, voceInJson);
    if (!valore.cancellati.empty())
        j["cancellati"] = elenco(valore.cancellati, cancellazioneInJson);
    return j;
}

ValoreRegistro valoreDaJson(const Json& j) {
    // Unlike nested entries, which are skipped when unreadable, a top level that is not an object
    // stops the whole read.
    if (!j.is_object()) throw Errore("Il registro del dispositivo non è leggibile.");
    ValoreRegistro valore;
    // A missing or non-integer v stays 1. For example "v": "2" is accepted as version 1, while
    // "v": 2 throws below.
    if (auto v = j.find("v"); v != j.end() && v->is_number_integer()) valore.v = v->get<int>();
    // What a later version keeps here would be lost at the next change, written back without it.
    if (valore.v > 1) {
        throw Errore(
            "Il registro di questo dispositivo è di una versione più nuova di tovrin: aggiorna "
            "l'app.");
    }
    // A missing device id becomes an empty string.
    valore.dispositivo = testo(j, "dispositivo").value_or("");
    valore.nomeDispositivo = testo(j, "nomeDispositivo");
    perOgni(j, "cassaforti", [&](const Json& v) {
        if (auto voce = voceDaJson(v)) valore.cassaforti.push_back(std::move(*voce));
    });
    perOgni(j, "cancellati", [&](const Json& c) {
        if (auto canc = cancellazioneDaJson(c)) valore.cancellati.push_back(std::move(*canc));
    });
    return valore;
}

}  // namespace tovrin
