#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/logins/login.h"

namespace tovrin {

// Whole-login operations of the card, which never lose an item: whatever a body being left
// behind holds that the kept one lacks comes along, obsolete from now if it was in use.

// Adds to `tenuto` every item of `altro` (by id) it lacks, after its own.
void aggiungiMancanti(Corpo& tenuto, const Corpo& altro, std::string_view ora);

// The body a past version gives back over the current one: the past version's items, each as
// it stands now (an obsolescence is never undone: an item obsolete since then comes back in use
// as a new copy beside it), then the current items it lacks, obsolete from now.
Corpo corpoRipristinato(const Corpo& passato, const Corpo& attuale, std::string_view ora);

// A new login from `origine`: its header with the given description and code, created now
// and with no origin; its items in use copied as new items (new ids, inserted now); obsolete
// items left out.
Login duplicato(const Login& origine, std::string_view descrizione, std::string_view codice,
                std::string_view ora);

}  // namespace tovrin
