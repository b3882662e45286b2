#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "app/mappa/modello_mappa.h"

namespace tovrin {

class Gestore;
class Registro;

// The map's input for a Bunch known here: the registry's replicas and, while the Bunch is open
// in the engine, what it knows of the others. Raises an ErroreCassaforte for a Bunch this
// device does not know.
IngressoMappa ingressoMappa(const Registro& registro, const Gestore& gestore,
                            std::string_view idBunch, std::int64_t adessoMs,
                            std::function<bool(std::string_view)> sincronizzata);

}  // namespace tovrin
