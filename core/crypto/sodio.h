#pragma once

namespace tovrin {

// Initialises libsodium once per process; every primitive calls it before its first use.
void assicuraSodio();

}  // namespace tovrin
