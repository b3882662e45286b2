#pragma once

#include <QPointer>
#include <QWidget>

#include "host/dialoghi.h"

namespace tovrin {

// The native dialogs, modal to the window; the page waits for the answer, the window does
// not.
class SelettoreQt : public Selettore {
  public:
    explicit SelettoreQt(QWidget* finestra) : finestra_(finestra) {}
    QCoro::Task<std::optional<std::string>> chiedi(RichiestaScelta richiesta) override;

  private:
    QPointer<QWidget> finestra_;
};

}  // namespace tovrin
