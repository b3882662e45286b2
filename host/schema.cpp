/*
 * Maps a URL path of the page's scheme to a compiled-in resource and its MIME type, refusing any
 * path that could step outside the asset folder or has an unlisted extension.
 */
#include "host/schema.h"

#include <array>
#include <utility>

namespace tovrin {

namespace {

// The only extensions served; a path ending in anything else gets no resource.
constexpr std::array<std::pair<const char*, const char*>, 9> kTipi{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain"},
}};

}  // namespace

std::optional<Risorsa> risorsaPer(const QString& percorsoUrl) {
    QString percorso = percorsoUrl == "/" ? QStringLiteral("/index.html") : percorsoUrl;
    // Rejecting "..", backslashes and doubled slashes keeps the path inside ":/assets" before it
    // is joined to that prefix.
    if (!percorso.startsWith('/') || percorso.contains("..") || percorso.contains('\\') ||
        percorso.contains("//"))
        return std::nullopt;
    for (const auto& [estensione, tipo] : kTipi) {
        if (!percorso.endsWith(QLatin1String(estensione))) continue;
        // This check is reached only after ".js" matched, and sends just this one path to Qt's own
        // copy of the script.
        if (percorso == "/qwebchannel.js")
            return Risorsa{QStringLiteral(":/qtwebchannel/qwebchannel.js"), tipo};
        return Risorsa{":/assets" + percorso, tipo};
    }
    return std::nullopt;
}

}  // namespace tovrin
