/*
 * Runs the stored callback for key presses, mouse button presses, wheel turns and touch starts
 * that reach the filter.
 */
#include "host/attivita.h"

#include <QEvent>
#include <utility>

namespace tovrin {

SguardoAttivita::SguardoAttivita(std::function<void()> attivita, QObject* genitore)
    : QObject(genitore), attivita_(std::move(attivita)) {}

bool SguardoAttivita::eventFilter(QObject* oggetto, QEvent* evento) {
    switch (evento->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
            attivita_();
            break;
        default:
            break;
    }
    // The base filter returns false, so the event still goes on to its target.
    return QObject::eventFilter(oggetto, evento);
}

}  // namespace tovrin
