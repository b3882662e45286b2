#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// The format tag of a Bunch and of its header.
inline constexpr std::string_view kFormatoBunch = "tovrin/1";

// Associated data of every encrypted piece: a block moved to another Bunch, login or version
// no longer decrypts. Identifiers are inserted as they are.
std::string legameChiaveBunch(std::string_view idBunch);
std::string legameSegmento(std::string_view idBunch, std::string_view hlc);
std::string legameChiaveRec(std::string_view idBunch, std::string_view rec);
std::string legameTestataRec(std::string_view rec, std::string_view idOp);
std::string legameCorpoRec(std::string_view rec, std::string_view idOp);
std::string legameChiaveDeposito(std::string_view idBunch);
std::string legameRecupero(std::string_view idBunch,
                           std::optional<std::string_view> idUtente = std::nullopt);
std::string legameLapide(std::string_view idBunch);

// Prefixes that are signed or sealed together with their content, not used as associated data.
std::string prefissoFirmaSegmento(std::string_view idBunch, std::string_view hlc);
std::string prefissoChiaveLoginUtente(std::string_view idBunch, std::string_view rec);

// Domain tags: the first element of every signed tuple, and the tags of exchanged codes.
namespace dominio {
inline constexpr std::string_view kUtente1 = "tovrin-utente/1";
inline constexpr std::string_view kUtente2 = "tovrin-utente/2";
inline constexpr std::string_view kRevoca = "tovrin-revoca/1";
inline constexpr std::string_view kUscita = "tovrin-uscita/1";
inline constexpr std::string_view kPrima = "tovrin-prima/1";
inline constexpr std::string_view kRichiesta = "tovrin-richiesta/1";
inline constexpr std::string_view kAccesso = "tovrin-accesso/1";
inline constexpr std::string_view kChiaveDeposito = "tovrin-dep/1";
inline constexpr std::string_view kDeposito = "tovrin-deposito/1";
inline constexpr std::string_view kBuca = "tovrin-buca/1";
inline constexpr std::string_view kRecupero = "tovrin-recupero/1";
}  // namespace dominio

}  // namespace tovrin
