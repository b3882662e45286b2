#pragma once

#include <QObject>
#include <functional>

namespace tovrin {

// Sees the user's activity in every window of the program (keys, pointer presses, the wheel,
// touches), before the page gets it: the auto-lock counts from here, so a page that stopped
// answering cannot hold a Bunch open.
class SguardoAttivita : public QObject {
  public:
    explicit SguardoAttivita(std::function<void()> attivita, QObject* genitore = nullptr);

  protected:
    bool eventFilter(QObject* oggetto, QEvent* evento) override;

  private:
    std::function<void()> attivita_;
};

}  // namespace tovrin
