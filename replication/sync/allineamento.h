#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/bunch/luogo.h"
#include "replication/sync/sincronizzazione.h"

namespace tovrin {

// A replica whose place opened, ready to be aligned.
struct CopiaPronta {
    std::string id;  // the replica record
    std::shared_ptr<Luogo> luogo;
    bool nuova = false;  // marked to be created: a missing header is written, not refused
};

// Brings the replicas into line with each other against the reference header: each lists its
// blocks, the union of the names is taken, and every replica receives what it lacks. A block
// is fetched once, from the first replica whose copy matches the fingerprint in its name; one
// that is intact nowhere is never copied. Every replica ends with its own outcome, in the order
// given, and no failure of one stops the others. The record (when given) follows the steps
// and each replica's state as it is decided; cambio is called on every change of it.
QCoro::Task<EsitoAllineamento> allineaCopie(std::vector<CopiaPronta> copie,
                                            nlohmann::ordered_json testata,
                                            std::shared_ptr<Sincronizzazione> record,
                                            std::function<void()> cambio);

}  // namespace tovrin
