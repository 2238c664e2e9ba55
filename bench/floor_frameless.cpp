// The floor for the widget's start-up: the least a Qt Widgets program does
// to put one frameless window on the screen. Takes the window's left and
// top edge as arguments.

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class Window : public QWidget {
public:
    Window() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) { resize(108, 68); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(200, 200, 200)); }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    if (argc >= 3) window.move(QString(argv[1]).toInt(), QString(argv[2]).toInt());
    window.show();
    return QApplication::exec();
}
