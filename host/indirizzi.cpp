/*
 * Checks text as an http or https address, opens it in the user's browser, and offers that as the
 * apri_indirizzo command. The command handler runs indirizzoWeb first and passes only an accepted
 * URL to Browser::apri, so no program starts for a refused address. BrowserDiSistema does all its
 * work through its Azioni functions: azioniReali fills them with getenv, QProcess::startDetached
 * and QDesktopServices::openUrl, and tests can pass their own functions instead.
 */
#include "host/indirizzi.h"

#include <QDesktopServices>
#include <QProcess>
#include <algorithm>
#include <cstdlib>

namespace tovrin {

using nlohmann::json;

// Refused before parsing: empty text, more than 8192 bytes, or any byte at or below 0x20 (space
// and controls) or equal to 0x7f; bytes above 0x7f pass here and are left to QUrl.
std::optional<QUrl> indirizzoWeb(std::string_view testo) {
    // Spaces and control characters are refused rather than trimmed or encoded: what opens
    // must be what was shown.
    if (testo.empty() || testo.size() > 8192 || std::any_of(testo.begin(), testo.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u == 0x7f;
        }))
        return std::nullopt;
    const QUrl url(QString::fromUtf8(testo.data(), static_cast<qsizetype>(testo.size())),
                   QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") ||
        url.host().isEmpty())
        return std::nullopt;
    return url;
}

BrowserDiSistema::Azioni BrowserDiSistema::azioniReali() {
    return {
        [](const char* variabile) -> std::optional<std::string> {
            const char* valore = std::getenv(variabile);
            if (valore == nullptr) return std::nullopt;
            return std::string(valore);
        },
        [](const QString& programma, const QStringList& argomenti) {
            return QProcess::startDetached(programma, argomenti);
        },
        [](const QUrl& indirizzo) { return QDesktopServices::openUrl(indirizzo); },
    };
}

BrowserDiSistema::BrowserDiSistema(Azioni azioni) : azioni_(std::move(azioni)) {}

// On macOS BROWSER is never read and only the desktop opener is used.
void BrowserDiSistema::apri(const QUrl& indirizzo) const {
#ifndef Q_OS_MACOS
    const std::optional<std::string> programma = azioni_.ambiente("BROWSER");
    // An empty BROWSER counts as unset and falls through to the desktop opener.
    if (programma && !programma->empty()) {
        // The fully encoded address is the only argument and no shell is involved; a failed start
        // throws instead of falling back to the desktop opener.
        if (!azioni_.avvia(QString::fromStdString(*programma),
                           {indirizzo.toString(QUrl::FullyEncoded)}))
            throw Errore("Impossibile aprire il browser: il programma indicato da BROWSER (" +
                         *programma + ") non si avvia.");
        return;
    }
#endif
    if (!azioni_.apriDesktop(indirizzo))
        throw Errore("Impossibile aprire il browser: nessun programma apre gli indirizzi web.");
}

std::vector<Comando> comandiIndirizzi(const Browser& browser) {
    return {
        {"apri_indirizzo",
         {{"indirizzo", TipoArgomento::testo}},
         TipoRisultato::json,
         GestoreSincrono([&browser](const Argomenti& a) -> Risultato {
             // The scheme check comes before browser.apri, so a refused address throws with
             // nothing started; success returns JSON null.
             const auto url = indirizzoWeb(a.testo("indirizzo"));
             if (!url) throw Errore("Si aprono solo indirizzi web (http o https).");
             browser.apri(*url);
             return json(nullptr);
         })},
    };
}

}  // namespace tovrin
