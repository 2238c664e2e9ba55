#pragma once

// One QApplication for a test executable, created on first use, on whatever
// platform QT_QPA_PLATFORM names (offscreen under CTest). It is never
// destroyed: at exit Qt's own globals may already be gone.

#include <QApplication>

namespace moltbell::test {

inline QApplication& QtTestApp() {
    static int argc = 1;
    static char name[] = "moltbell-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace moltbell::test
