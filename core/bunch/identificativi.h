#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// Record identifiers: the `rec` of every operation inside a segment.

// A login shared with the whole Bunch: 16 characters of base64url (12 random bytes).
std::string nuovoRec();
// A private login: "~p." + owner's user identifier + "." + 16 characters, random or given.
std::string recPrivato(std::string_view proprietario);
std::string recPrivato(std::string_view proprietario, std::string_view coda);
// The owner of a private login's identifier, or nothing when rec is not of that form.
std::optional<std::string> proprietarioRec(std::string_view rec);
// What follows the owner in a private login's identifier; empty when rec is not one.
std::string_view codaRecPrivato(std::string_view rec);
// The login a deposit creates in a Bunch without other users: the same on every device
// applying the same deposit. With users it is the tail of the applier's private login.
std::string recDeposito(std::string_view idBunch, std::string_view codice);

// Maps: records of dated entries, "~" + name, never listed as logins.
namespace mappe {
inline constexpr std::string_view kUtenti = "utenti";
inline constexpr std::string_view kDepositi = "depositi";
inline constexpr std::string_view kPreferenze = "preferenze";
inline constexpr std::string_view kSorelle = "sorelle";
inline constexpr std::string_view kGettoni = "gettoni";
inline constexpr std::string_view kServizi = "servizi";
// Each holder's current recovery block, by the holder's id; an entry counts only when its
// holder wrote it.
inline constexpr std::string_view kRecupero = "recupero";
}  // namespace mappe

std::string recMappa(std::string_view nome);
// The map's name when rec is a map ("~" + name and not a private login), else nothing.
std::optional<std::string_view> nomeMappa(std::string_view rec);
// In a Bunch with several users, only the founder and administrators may write these maps.
bool mappaDegliAmministratori(std::string_view nome) noexcept;

}  // namespace tovrin
