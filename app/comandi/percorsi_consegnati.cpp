/*
 * Keeps the paths handed out by the host dialogs as (kind, path) pairs, each cleaned by
 * QDir::cleanPath, and answers whether a path was handed out for a given kind.
 */
#include "app/comandi/percorsi_consegnati.h"

#include <QDir>
#include <QString>

namespace tovrin {

namespace {

std::string pulito(std::string_view percorso) {
    return QDir::cleanPath(
               QString::fromUtf8(percorso.data(), static_cast<qsizetype>(percorso.size())))
        .toStdString();
}

}  // namespace

void PercorsiConsegnati::registra(Scelta tipo, std::string_view percorso) {
    // The path is stored cleaned, so a later query that spells it differently still matches.
    consegnati_.emplace(tipo, pulito(percorso));
}

bool PercorsiConsegnati::consegnato(Scelta tipo, std::string_view percorso) const {
    // An empty path is refused before the lookup, so it is never reported as handed out.
    return !percorso.empty() && consegnati_.contains({tipo, pulito(percorso)});
}

}  // namespace tovrin
