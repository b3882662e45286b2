#pragma once

#include <string>
#include <vector>

#include "replication/registry/cartella_dati.h"

namespace tovrin {

// The native-messaging manifests that tell each browser where the relay is. They record the
// program's path, so they are written again when the program moves.

inline constexpr char kNomeHost[] = "app.tovrin";

struct BrowserNoto {
    std::string nome;
    std::string cartellaUtente;  // exists when the browser is installed for this user
    std::string cartellaManifesti;
    bool firefox = false;  // its own manifest format
};

// Chrome, Chromium, Edge, Brave (under $XDG_CONFIG_HOME, else ~/.config) and Firefox (~/.mozilla).
std::vector<BrowserNoto> browserNoti(const Ambiente& ambiente);
std::vector<BrowserNoto> browserNoti();

// The manifest pointing at `programma`, allowing only the companion extension.
std::string manifesto(const BrowserNoto& browser, const std::string& programma);

// Writes the manifest into every installed browser; their names, in the table's order. The
// first failure raises an Errore "{browser}: {reason}", the browsers already written stay so.
std::vector<std::string> collegaBrowser(const std::vector<BrowserNoto>& browser,
                                        const std::string& programma);
// Removes every manifest, ignoring failures.
void scollegaBrowser(const std::vector<BrowserNoto>& browser);
// The browsers whose manifest points at `programma`.
std::vector<std::string> browserCollegati(const std::vector<BrowserNoto>& browser,
                                          const std::string& programma);

// The path of the running program, or empty when it cannot be known.
std::string percorsoProgramma();

}  // namespace tovrin
