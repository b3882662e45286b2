/*
 * Shows a Qt file dialog for a RichiestaScelta and resumes the waiting coroutine with the chosen
 * path, or nullopt for a cancel. filtroDi turns the request's extensions into a name filter.
 * SelettoreQt::chiedi sets the dialog's mode by the kind of request, opens it window-modal without
 * blocking the event loop, and awaits its finished signal.
 */
#include "host/dialoghi_qt.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>

namespace tovrin {

namespace {

// Builds "NAME (*.a *.b)". With no filter name, the first extension upper-cased names it:
// {"tovrin"} gives "TOVRIN (*.tovrin)". No extensions gives an empty string, so no filter is set.
QString filtroDi(const RichiestaScelta& r) {
    if (r.estensioni.empty()) return {};
    QStringList modelli;
    for (const std::string& e : r.estensioni)
        modelli << "*." + QString::fromStdString(e);
    const QString nome = r.filtro.empty() ? QString::fromStdString(r.estensioni.front()).toUpper()
                                          : QString::fromStdString(r.filtro);
    return nome + " (" + modelli.join(' ') + ")";
}

}  // namespace

QCoro::Task<std::optional<std::string>> SelettoreQt::chiedi(RichiestaScelta richiesta) {
    // Parented to the window, so closing the window destroys the dialog even while it is still
    // awaited.
    auto* dialogo = new QFileDialog(finestra_, QString::fromStdString(richiesta.titolo));
    dialogo->setWindowModality(Qt::WindowModal);
    dialogo->setDirectory(QDir::homePath());
    switch (richiesta.tipo) {
        case Scelta::file:
            dialogo->setFileMode(QFileDialog::ExistingFile);
            dialogo->setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case Scelta::cartella:
            dialogo->setFileMode(QFileDialog::Directory);
            dialogo->setOption(QFileDialog::ShowDirsOnly);
            dialogo->setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case Scelta::salvataggio:
            dialogo->setFileMode(QFileDialog::AnyFile);
            dialogo->setAcceptMode(QFileDialog::AcceptSave);
            dialogo->selectFile(QString::fromStdString(richiesta.nome));
            if (!richiesta.estensioni.empty())
                dialogo->setDefaultSuffix(QString::fromStdString(richiesta.estensioni.front()));
            break;
    }
    if (const QString filtro = filtroDi(richiesta); !filtro.isEmpty())
        dialogo->setNameFilter(filtro);
    // A QPointer goes null if the dialog is destroyed during the await, which a raw pointer cannot
    // show.
    QPointer<QFileDialog> vivo(dialogo);
    // open(), not exec(): it returns at once and the answer arrives through finished.
    dialogo->open();
    const int esito = co_await qCoro(dialogo, &QFileDialog::finished);
    // The window may have gone meanwhile, taking the dialog with it.
    if (!vivo) co_return std::nullopt;
    const QStringList scelti = vivo->selectedFiles();
    vivo->deleteLater();
    // A rejected dialog or an empty selection is a cancel; otherwise only the first selected path
    // is returned.
    if (esito != QDialog::Accepted || scelti.isEmpty()) co_return std::nullopt;
    co_return scelti.front().toStdString();
}

}  // namespace tovrin
