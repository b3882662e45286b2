#pragma once

#include <optional>
#include <string>

namespace tovrin {

// Relay mode, the program as the browser's native-messaging host: each message read from
// `ingresso` goes to the running program over its socket at `percorso` (nothing: there is no
// private place for one), and its answer back to `uscita`, one at a time. The connection is
// made at the first message and made again once after a failure. Answers 0 at the end of the
// input, 1 when the browser's side fails or sends a message too large.
int eseguiRelay(int ingresso, int uscita, const std::optional<std::string>& percorso);

}  // namespace tovrin
