#pragma once

namespace tovrin {

// No core file from this process, and no other process of the same user attaching to it or
// reading its memory: a crash during a derivation would otherwise write the password and the
// keys to disk. Call first thing in main.
void nessunCoreDump() noexcept;

}  // namespace tovrin
