#include <unistd.h>

#include <QApplication>
#include <QWebEngineUrlScheme>
#include <cstdio>
#include <exception>
#include <memory>
#include <span>

#include "core/crypto/processo.h"
#include "host/avvio.h"
#include "host/configurazione.h"
#include "host/desktop.h"
#include "host/modo.h"
#include "host/ponte_browser/percorso_ponte.h"
#include "host/ponte_browser/relay.h"
#include "host/schema.h"

namespace {

constexpr char kAvvioFallito[] = "avvio di tovrin non riuscito\n";

void registraSchema() {
    QWebEngineUrlScheme schema(tovrin::kSchema);
    schema.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so the page has the web crypto and storage of a secure context.
    schema.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(schema);
}

}  // namespace

int main(int argc, char** argv) {
    tovrin::nessunCoreDump();

    if (tovrin::modoDaArgomenti(std::span<const char* const>(argv + 1, argv + argc)) ==
        tovrin::Modo::relay) {
        // No window and no Qt: the browser starts one of these per port, and waits for it.
        return tovrin::eseguiRelay(STDIN_FILENO, STDOUT_FILENO, tovrin::percorsoSocket());
    }

    const auto porta = tovrin::preparaDevTools();
    if (porta)
        std::fprintf(stderr,
                     "tovrin: modalità di prova: il protocollo DevTools è aperto su "
                     "127.0.0.1:%d\n",
                     *porta);
    registraSchema();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The web engine reads Chromium switches from the command line too; the window takes
    // no arguments, so it gets none.
    int argcQt = 1;
    QApplication app(argcQt, argv);
    app.setApplicationName(tovrin::kNomeProdotto);
    app.setApplicationVersion(tovrin::kVersione);
    app.setDesktopFileName(tovrin::kIdentificatore);

    std::unique_ptr<tovrin::Desktop> desktop;
    try {
        desktop = std::make_unique<tovrin::Desktop>(porta.has_value());
    } catch (const std::exception&) {
        std::fputs(kAvvioFallito, stderr);
        return 1;
    }
    QObject::connect(desktop.get(), &tovrin::Desktop::avviata, &app, [](bool riuscita) {
        if (riuscita) return;
        std::fputs(kAvvioFallito, stderr);
        QCoreApplication::exit(1);
    });
    desktop->mostra();
    return app.exec();
}
