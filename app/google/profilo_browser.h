#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replication/registry/cartella_dati.h"

namespace tovrin {

// Which profile of a Chromium-family browser is signed in to a Google account, so the sign-in
// opens where the person already is.

struct BrowserChromium {
    std::string nome;
    std::string cartella;    // the user-data folder
    std::string eseguibile;  // the command that starts it
};

// Chrome, Edge, Brave and Chromium, in that order, with their folders under
// $XDG_CONFIG_HOME (else ~/.config).
std::vector<BrowserChromium> browserChromium(const Ambiente& ambiente);

// The profile folder's name: first a profile whose signed-in user is the account (by
// "Local State"), else one whose "Preferences" list the account; the names sorted, only
// names of letters, digits, spaces, "-" and "_". Nothing when none is.
std::optional<std::string> profiloPer(const std::string& cartella, std::string_view account);

}  // namespace tovrin
