#pragma once

#include <QObject>
#include <QPrinter>
#include <memory>

class QWebEngineView;

namespace tovrin {

class Dialoghi;

// window.print() from the page: the system's print dialog (whose printers include a PDF
// file), then the page as its print style lays it out. In test mode nobody is there to answer
// a dialog: the page goes to a PDF file at the path the test's answers give.
class Stampa : public QObject {
  public:
    Stampa(QWebEngineView& finestra, Dialoghi& dialoghi, bool modoProva);

  private:
    void chiesta();

    QWebEngineView& finestra_;
    Dialoghi& dialoghi_;
    bool modoProva_;
    std::unique_ptr<QPrinter> stampante_;  // alive until the page is printed
};

}  // namespace tovrin
