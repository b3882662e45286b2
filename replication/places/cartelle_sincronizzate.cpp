/*
 * Tells whether a path passes through a folder kept by a sync service by looking at each component
 * on its own. Both '/' and '\\' split components. A component matches when, lower-cased, it equals
 * a listed folder name or starts with a listed prefix.
 */
#include "replication/places/cartelle_sincronizzate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tovrin {

namespace {

// Goes byte by byte through unsigned char, so non-ASCII bytes reach tolower without a negative
// value.
std::string minuscole(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

}  // namespace

bool inCartellaSincronizzata(std::string_view percorso) {
    static constexpr std::array<std::string_view, 14> kCartelle = {
        "cloudstorage",     "dropbox",      "onedrive",    "google drive", "my drive",
        "il mio drive",     "nextcloud",    "owncloud",    "seafile",      "icloud drive",
        "mobile documents", "pcloud drive", "pclouddrive", "megasync"};
    static constexpr std::array<std::string_view, 5> kPrefissi = {
        "googledrive-", "onedrive - ", "onedrive-", "dropbox (", "nextcloud-"};
    std::size_t inizio = 0;
    // The <= lets an empty path, or one ending in a separator, still test its last empty
    // component. For example, "a/b" checks "a", then "b", then stops because no separator follows.
    while (inizio <= percorso.size()) {
        const std::size_t fine = percorso.find_first_of("/\\", inizio);
        const std::string parte = minuscole(percorso.substr(
            inizio, fine == std::string_view::npos ? std::string_view::npos : fine - inizio));
        if (std::find(kCartelle.begin(), kCartelle.end(), parte) != kCartelle.end()) return true;
        for (std::string_view prefisso : kPrefissi)
            if (parte.starts_with(prefisso)) return true;
        if (fine == std::string_view::npos) break;
        inizio = fine + 1;
    }
    return false;
}

}  // namespace tovrin
