/*
 * Builds the exact strings bound to encrypted pieces and signatures: a head tag (the format tag, a
 * domain tag or a literal one) followed by each field after a "|". The two prefix builders add a
 * trailing "|", so the signed or sealed content begins after a separator.
 */
#include "core/bunch/legami.h"

namespace tovrin {

namespace {

// "tovrin/1|tipo|a|b": the fields joined by "|".
std::string unisci(std::string_view testa, std::initializer_list<std::string_view> campi) {
    std::string s(testa);
    for (std::string_view c : campi) {
        s.push_back('|');
        s.append(c);
    }
    return s;
}

}  // namespace

std::string legameChiaveBunch(std::string_view id) {
    return unisci(kFormatoBunch, {"chiave", id});
}

std::string legameSegmento(std::string_view id, std::string_view hlc) {
    return unisci(kFormatoBunch, {"seg", id, hlc});
}

std::string legameChiaveRec(std::string_view id, std::string_view rec) {
    return unisci(kFormatoBunch, {"rec-chiave", id, rec});
}

std::string legameTestataRec(std::string_view rec, std::string_view idOp) {
    return unisci(kFormatoBunch, {"rec-testata", rec, idOp});
}

std::string legameCorpoRec(std::string_view rec, std::string_view idOp) {
    return unisci(kFormatoBunch, {"rec-corpo", rec, idOp});
}

std::string legameChiaveDeposito(std::string_view id) {
    return unisci(kFormatoBunch, {"dep", id});
}

std::string legameRecupero(std::string_view id, std::optional<std::string_view> idUtente) {
    // With a user id the binding gains that id as one more field, which keeps a user's recovery
    // binding apart from the Bunch-wide one.
    return idUtente ? unisci(dominio::kRecupero, {id, *idUtente})
                    : unisci(dominio::kRecupero, {id});
}

std::string legameLapide(std::string_view id) {
    return unisci("tovrin-lapide/1", {id});
}

std::string prefissoFirmaSegmento(std::string_view id, std::string_view hlc) {
    // The trailing "|" separates the hlc from the content appended after it.
    return unisci("tovrin-firma/1", {id, hlc}) + "|";
}

std::string prefissoChiaveLoginUtente(std::string_view id, std::string_view rec) {
    return unisci("tovrin-tlogin/1", {id, rec}) + "|";
}

}  // namespace tovrin
