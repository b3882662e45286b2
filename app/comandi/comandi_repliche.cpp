#include "app/comandi/comandi_repliche.h"

namespace tovrin {

std::vector<Comando> comandiRepliche(ServiziApplicazione&) {
    return {};
}

}  // namespace tovrin
