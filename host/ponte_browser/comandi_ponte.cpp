/*
 * Builds the three browser-bridge commands as synchronous handlers, each holding its own copy of
 * the browser list and, where it needs it, the program path.
 */
#include "host/ponte_browser/comandi_ponte.h"

#include "core/crypto/errore.h"

namespace tovrin {

using json = nlohmann::json;

std::vector<Comando> comandiPonte(std::vector<BrowserNoto> browser, std::string programma) {
    return {
        {"browser_collega",
         {},
         TipoRisultato::json,
         GestoreSincrono([browser, programma](const Argomenti&) -> Risultato {
             // An empty programma stops browser_collega before collegaBrowser is called, while
             // browser_collegati still runs with the empty path.
             if (programma.empty())
                 throw Errore("Percorso dell'app non trovato: /proc/self/exe non si legge");
             return json(collegaBrowser(browser, programma));
         })},
        {"browser_scollega",
         {},
         TipoRisultato::json,
         GestoreSincrono([browser](const Argomenti&) -> Risultato {
             scollegaBrowser(browser);
             return json(nullptr);
         })},
        {"browser_collegati",
         {},
         TipoRisultato::json,
         GestoreSincrono([browser, programma](const Argomenti&) -> Risultato {
             return json(browserCollegati(browser, programma));
         })},
    };
}

}  // namespace tovrin
