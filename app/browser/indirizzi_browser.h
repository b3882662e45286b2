#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// Which logins belong to which web page: both sides come down to a host name, in lower case,
// international names in their ASCII form, without one leading "www.".

// The host of the page the browser is on: https only, or http for this machine itself.
std::optional<std::string> hostDellaPagina(std::string_view url);
// The page's origin ("https://host[:port]"), for the address of a login saved from it.
std::optional<std::string> origineDellaPagina(std::string_view url);
// The host of a login's address: a web address with or without its scheme, or any other
// scheme's "scheme://[user@]host[:port]/…".
std::optional<std::string> hostDelLogin(std::string_view testo);

}  // namespace tovrin
