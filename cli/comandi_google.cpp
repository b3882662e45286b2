/*
 * Handles the google command by its first positional word: accedi signs in through the browser,
 * account lists the accounts the registry knows, and dimentica forgets one. Each action takes
 * exactly the argument count checked beside it, and any other shape, such as accedi with an extra
 * word or dimentica without one, throws ErroreUso with the usage text.
 */
#include "cli/comandi_google.h"

#include <iostream>

#include "app/messages/messaggi.h"
#include "cli/comandi.h"
#include "cli/testo.h"

namespace tovrin::cli {

QCoro::Task<int> google(Sessione& s, const Riga& riga) {
    const std::string& azione = riga.posizionali.at(0);
    const bool conArgomento = riga.posizionali.size() > 1;
    if (azione == "accedi" && !conArgomento) {
        std::cerr << traduci("Accesso a Google nel browser: aspetto al massimo 5 minuti.") << '\n';
        // --account may be absent; the account printed is the one accedi returns, not the one
        // asked for.
        const std::string account = co_await s.google().accedi(riga.valore("--account"));
        std::cout << senzaControlli(account) << '\n';
        co_return kFatto;
    }
    if (azione == "account" && !conArgomento) {
        for (const std::string& a : s.google().accountNoti(s.registro()))
            std::cout << senzaControlli(a) << '\n';
        co_return kFatto;
    }
    if (azione == "dimentica" && conArgomento) {
        co_await s.google().dimentica(riga.posizionali[1]);
        co_return kFatto;
    }
    throw ErroreUso(traduci("Uso: google accedi [--account EMAIL] | account | dimentica ACCOUNT."));
}

}  // namespace tovrin::cli
