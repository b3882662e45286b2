/*
 * Answers the page's print requests. Normally it opens the system print dialog over a fresh
 * high-resolution printer and prints once it is accepted. In test mode it asks Dialoghi for a save
 * path instead and writes a PDF there. The printer lives from the request until the print finishes
 * or the dialog is rejected, and while it exists further requests are ignored.
 */
#include "host/stampa.h"

#include <qcoro/qcorotask.h>

#include <QPrintDialog>
#include <QWebEngineView>

#include "app/messages/messaggi.h"
#include "host/dialoghi.h"

namespace tovrin {

namespace {

QCoro::Task<void> inPdf(QWebEngineView* finestra, Dialoghi* dialoghi) {
    RichiestaScelta richiesta;
    richiesta.tipo = Scelta::salvataggio;
    richiesta.titolo = traduci("Dove salvo il foglio in PDF?");
    richiesta.filtro = "PDF";
    richiesta.estensioni = {"pdf"};
    richiesta.nome = "tovrin.pdf";
    const std::optional<std::string> percorso = co_await dialoghi->chiedi(std::move(richiesta));
    // A cancelled choice gives no path, and nothing is written.
    if (percorso) finestra->printToPdf(QString::fromStdString(*percorso));
}

}  // namespace

Stampa::Stampa(QWebEngineView& finestra, Dialoghi& dialoghi, bool modoProva)
    : finestra_(finestra), dialoghi_(dialoghi), modoProva_(modoProva) {
    connect(&finestra_, &QWebEngineView::printRequested, this, [this] { chiesta(); });
    // The printer is released only when printing ends, because print() uses it until then.
    connect(&finestra_, &QWebEngineView::printFinished, this, [this](bool) { stampante_.reset(); });
}

void Stampa::chiesta() {
    if (modoProva_) {
        QCoro::Task<void> lavoro = inPdf(&finestra_, &dialoghi_);
        return;
    }
    // A printer still held means a dialog or a print is in progress, so this request is dropped.
    if (stampante_) return;  // one at a time
    stampante_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    auto* dialogo = new QPrintDialog(stampante_.get(), &finestra_);
    // The dialog deletes itself on close; the printer stays owned by stampante_.
    dialogo->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialogo, &QDialog::accepted, this, [this] { finestra_.print(stampante_.get()); });
    connect(dialogo, &QDialog::rejected, this, [this] { stampante_.reset(); });
    dialogo->open();
}

}  // namespace tovrin
