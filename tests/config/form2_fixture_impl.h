/*
 * Looks up a named child widget; absence records a test failure yet still returns null.
 */
#pragma once

#include <gtest/gtest.h>

namespace moltbell::test {

template <typename W>
W* Find(QWidget& dialog, const QString& name) {
    W* widget = dialog.findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
}

}  // namespace moltbell::test
