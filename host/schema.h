#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tovrin {

// The page is served from the assets compiled into the program, on a scheme of our own.
inline constexpr char kSchema[] = "tovrin";
inline constexpr char kIndirizzoPagina[] = "tovrin://app/index.html";

struct Risorsa {
    QString percorso;  // in the program's resources
    QByteArray tipo;   // MIME type
};

// The compiled-in resource for a path of the scheme, or nothing for a path that cannot
// name one. The web channel's client script comes from the Qt library itself.
std::optional<Risorsa> risorsaPer(const QString& percorsoUrl);

}  // namespace tovrin
