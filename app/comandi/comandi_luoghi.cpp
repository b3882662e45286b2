#include "app/comandi/comandi_luoghi.h"

namespace tovrin {

std::vector<Comando> comandiLuoghi(ServiziApplicazione&) {
    return {};
}

}  // namespace tovrin
