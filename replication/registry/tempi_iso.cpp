/*
 * Converts between milliseconds since the epoch and ISO 8601 UTC text with milliseconds using Qt's
 * QDateTime. Text that cannot be read gives no value instead of an error.
 */
#include "replication/registry/tempi_iso.h"

#include <QDateTime>
#include <QString>

namespace tovrin {

std::string isoDaMs(std::int64_t millisecondi) {
    return QDateTime::fromMSecsSinceEpoch(millisecondi, Qt::UTC)
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

std::optional<std::int64_t> msDaIso(std::string_view testo) {
    const QDateTime t = QDateTime::fromString(
        QString::fromUtf8(testo.data(), static_cast<qsizetype>(testo.size())), Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return t.toMSecsSinceEpoch();
}

}  // namespace tovrin
