/*
 * Turns a stored register entry into the array its signature covers: a tag, the Bunch id, then the
 * entry's fields in a fixed order.
 */
#include "core/utenti/tuple.h"

#include "core/utenti/campi_json.h"

namespace tovrin::tuple {

namespace {

// A field that is absent or not a text becomes an empty string instead of raising.
Json testoOVuoto(const Json& v, const char* nome) {
    const std::string* s = campi::testo(v, nome);
    return s ? Json(*s) : Json("");
}

}  // namespace

Json fondatore(std::string_view idBunch, const Json& v) {
    // The literal true stands in the founder's tuple in place of a stored flag.
    return Json::array({"tovrin-utente/1", idBunch, testoOVuoto(v, "id"), testoOVuoto(v, "nome"),
                        true, testoOVuoto(v, "pubFirma"), testoOVuoto(v, "pubBox")});
}

Json utente(std::string_view idBunch, const Json& v) {
    // Thirteen fields are copied in this order with at(), so any missing one throws out_of_range.
    Json t = Json::array({"tovrin-utente/2", idBunch});
    for (const char* campo : {"t", "id", "nome", "pubFirma", "pubBox", "sale", "ops", "mem",
                              "firmaRichiesta", "invita", "amministra", "da", "chiaveDa"}) {
        t.push_back(v.at(campo));
    }
    return t;
}

Json revoca(std::string_view idBunch, const Json& v) {
    return Json::array({"tovrin-revoca/1", idBunch, v.at("t"), v.at("id"), v.at("epoca"),
                        v.at("segmenti"), v.at("voci"), v.at("da"), v.at("chiaveDa")});
}

Json uscita(std::string_view idBunch, const Json& v) {
    // The leaving's own key is part of the tuple it is signed over.
    return Json::array(
        {"tovrin-uscita/1", idBunch, v.at("t"), v.at("id"), v.at("chiave"), v.at("segmenti")});
}

Json prima(std::string_view idBunch, const Json& v) {
    return Json::array({"tovrin-prima/1", idBunch, v.at("t"), v.at("chiave"), v.at("segmenti")});
}

}  // namespace tovrin::tuple
