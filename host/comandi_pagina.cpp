#include "host/comandi_pagina.h"

#include "host/comandi_minori.h"

namespace tovrin {

std::vector<Comando> comandiPagina(GuardiaUscita& guardia) {
    std::vector<Comando> comandi = guardia.comandi();
    for (Comando& c : comandiMinori())
        comandi.push_back(std::move(c));
    return comandi;
}

}  // namespace tovrin
