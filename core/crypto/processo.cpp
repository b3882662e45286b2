/*
 * Turns off core files and the dumpable flag through Linux setrlimit and prctl.
 */
#include "core/crypto/processo.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace tovrin {

void nessunCoreDump() noexcept {
    const rlimit zero{0, 0};
    ::setrlimit(RLIMIT_CORE, &zero);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace tovrin
