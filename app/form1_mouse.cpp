// Dragging the widget and remembering where it was put.

#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>

#include "app/form1.h"

namespace moltbell {

namespace {

// The new edge, allowed one pixel past either side of the screen.
int ClampEdge(int edge, int screenSize, int formSize) {
    if (edge < -1) return -1;
    if (edge > screenSize - formSize + 1) return screenSize - formSize + 1;
    return edge;
}

}  // namespace

void TForm1::FormMouseDown(Qt::MouseButton button, bool doubleClick, int x, int y) {
    if (button != Qt::LeftButton || doubleClick) return;
    DragX = x;
    DragY = y;
}

void TForm1::FormMouseMove(int x, int y) {
    if (DragX == -1 || PositionLocked) return;
    QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    int left = ClampEdge(this->x() + x - DragX, screen.width(), width());
    int top = ClampEdge(this->y() + y - DragY, screen.height(), height());
    move(left, top);
    requestedPosition_ = QPoint(left, top);
}

void TForm1::FormMouseUp(Qt::MouseButton, int, int) {
    DragX = -1;
    SaveWindowPosition();
}

void TForm1::mousePressEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    Guarded([&] { FormMouseDown(event->button(), false, at.x(), at.y()); });
}

void TForm1::mouseDoubleClickEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    Guarded([&] { FormMouseDown(event->button(), true, at.x(), at.y()); });
    if (event->button() == Qt::LeftButton) Guarded([this] { CheckMail1Click(); });
}

void TForm1::mouseMoveEvent(QMouseEvent* event) {
    // From the global position: while the window system has not yet caught
    // up with the last move, positions relative to the window lag behind.
    QPoint at = event->globalPosition().toPoint() - pos();
    Guarded([&] { FormMouseMove(at.x(), at.y()); });
}

void TForm1::mouseReleaseEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    Guarded([&] { FormMouseUp(event->button(), at.x(), at.y()); });
    // The menu opens on release, after the position has been written.
    if (event->button() == Qt::RightButton) PopupMenu1->popup(event->globalPosition().toPoint());
}

}  // namespace moltbell
