#include "form2_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace moltbell::test {

DialogHost::DialogHost() {
    programFolder = folder.path().string() + "/";
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    resize(64, 24);
}

void DialogHost::SetWidgetAlpha(bool blend, int value) {
    alphaBlend = blend;
    alpha = value;
    alphaCalls.emplace_back(blend, value);
}

int RunDialog(DialogHost& host, const std::function<void(TForm2&)>& steps, bool* closedBySteps) {
    QPointer<TForm2> dialog = new TForm2(host, &host);
    bool ran = false;
    QTimer::singleShot(0, dialog, [&] {
        ran = true;
        steps(*dialog);
        if (closedBySteps) *closedBySteps = dialog.isNull() || !dialog->isVisible();
        if (dialog && dialog->isVisible()) dialog->reject();
    });
    int result = dialog->exec();
    EXPECT_TRUE(ran);
    // The dialog frees itself when it closes.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    return result;
}

// The message box runs its own modal loop inside the click; a timer inside
// that loop reads and closes it. The time bound only stops a broken test from
// hanging: the box normally shows at once.
QString ClickExpectingMessage(QWidget* button) {
    QString text;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->accept();
            poll.stop();
        } else if (clock.elapsed() > 30000) {
            poll.stop();
        }
    });
    poll.start(10);
    if (auto* b = qobject_cast<QAbstractButton*>(button)) b->click();
    poll.stop();
    return text;
}

}  // namespace moltbell::test
