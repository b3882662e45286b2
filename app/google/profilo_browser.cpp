/*
 * Finds which profile of a Chromium-family browser is signed in to a given account by reading the
 * browser's JSON state files. browserChromium builds the known browsers' user-data folders from
 * the environment. profiloPer takes one of those folders and checks the "user_name" entries under
 * profile.info_cache in "Local State" first, then each profile's "Preferences" account_info list.
 * Both passes visit profile names in sorted order and return only names that pass nomeSicuro. A
 * missing or malformed file reads as null JSON, so any failure ends in nullopt rather than an
 * exception.
 */
#include "app/google/profilo_browser.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/google/oauth_google.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

json leggiJson(const std::string& percorso) {
    std::ifstream file(percorso, std::ios::binary);
    if (!file) return nullptr;
    // Parsing with exceptions disabled turns malformed text into a discarded value, and that value
    // is mapped to null so callers need only test is_object.
    json j = json::parse(file, nullptr, false);
    return j.is_discarded() ? json(nullptr) : j;
}

// A folder name that can go on a command line as it is, and names no other folder.
bool nomeSicuro(const std::string& nome) {
    return !nome.empty() && std::all_of(nome.begin(), nome.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == ' ' || c == '-' || c == '_';
    });
}

}  // namespace

std::vector<BrowserChromium> browserChromium(const Ambiente& ambiente) {
    const std::string casa = ambiente("HOME").value_or("");
    std::string configurazione = ambiente("XDG_CONFIG_HOME").value_or("");
    // An XDG_CONFIG_HOME that is unset, empty or relative is ignored in favour of HOME/.config, so
    // HOME=/home/anna gives /home/anna/.config/google-chrome.
    if (!configurazione.starts_with('/')) configurazione = casa + "/.config";
    return {
        {"Chrome", configurazione + "/google-chrome", "google-chrome"},
        {"Edge", configurazione + "/microsoft-edge", "microsoft-edge"},
        {"Brave", configurazione + "/BraveSoftware/Brave-Browser", "brave-browser"},
        {"Chromium", configurazione + "/chromium", "chromium"},
    };
}

std::optional<std::string> profiloPer(const std::string& cartella, std::string_view account) {
    const std::string cercato = accountNormale(account);
    if (cercato.empty()) return std::nullopt;
    const json stato = leggiJson(cartella + "/Local State");
    if (!stato.is_object()) return std::nullopt;
    const json::json_pointer dove("/profile/info_cache");
    if (!stato.contains(dove) || !stato[dove].is_object()) return std::nullopt;
    const json& profili = stato[dove];

    std::vector<std::string> nomi;
    for (const auto& [nome, _] : profili.items())
        nomi.push_back(nome);
    // Sorting makes the pick deterministic when several profiles match, so "Default" is tried
    // before "Profile 2".
    std::sort(nomi.begin(), nomi.end());
    for (const std::string& nome : nomi) {
        const json& p = profili[nome];
        if (p.is_object() && p.contains("user_name") && p["user_name"].is_string() &&
            accountNormale(p["user_name"].get<std::string>()) == cercato && nomeSicuro(nome))
            return nome;
    }
    // This pass runs only when no user_name matched, and it reads files from disk, so a name is
    // rejected before it is ever joined into a path.
    for (const std::string& nome : nomi) {
        if (!nomeSicuro(nome)) continue;
        const json preferenze = leggiJson(cartella + "/" + nome + "/Preferences");
        if (!preferenze.is_object() || !preferenze.contains("account_info") ||
            !preferenze["account_info"].is_array())
            continue;
        for (const json& a : preferenze["account_info"]) {
            if (a.is_object() && a.contains("email") && a["email"].is_string() &&
                accountNormale(a["email"].get<std::string>()) == cercato)
                return nome;
        }
    }
    return std::nullopt;
}

}  // namespace tovrin
