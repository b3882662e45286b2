// Access blocks are read from any replica's acc/ folder, written by anyone: any bytes must give
// a block or nothing, and a block must survive its signature check and an attempt to open it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/bunch/blocco_accesso.h"
#include "core/crypto/impronte.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    using namespace tovrin;
    static const Identita identita = identitaDaKek(BufferSicuro(32));
    const VistaByte byte(dati, n);
    // Named by its own fingerprint, so the reading goes past the name.
    const auto blocco = leggiBloccoAccesso(improntaDi(byte) + ".json", byte, "bunch-fuzz");
    if (!blocco) return 0;
    if (blocco->bunch != "bunch-fuzz" || blocco->ops < 1 || blocco->ops > 12) std::abort();
    (void)firmaBloccoValida(*blocco);
    (void)apriBloccoAccesso(*blocco, identita.box);
    return 0;
}
