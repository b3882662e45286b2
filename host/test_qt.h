#pragma once

#include <QApplication>
#include <cstdlib>

namespace tovrin::test {

// One application object for the whole test program, with no display needed.
inline QApplication& applicazione() {
    static int argc = 1;
    static char nome[] = "host_test";
    static char* argv[] = {nome, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace tovrin::test
