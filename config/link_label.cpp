#include "config/link_label.h"

#include <QMouseEvent>

namespace moltbell {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    // Rich text would let an address from a skin or language file inject markup.
    setTextFormat(Qt::PlainText);
    ApplyLook();
}

bool LinkLabel::IsWebAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    // "www." names a web site as well (opened over http).
    for (const QLatin1String prefix : {QLatin1String("http://"), QLatin1String("https://"), QLatin1String("www.")})
        if (trimmed.startsWith(prefix, Qt::CaseInsensitive) && trimmed.size() > prefix.size()) return true;
    return false;
}

void LinkLabel::SetLinkText(const QString& text) {
    setText(text);
    isLink_ = IsWebAddress(text);
    ApplyLook();
}

void LinkLabel::ApplyLook() {
    QFont f = font();
    f.setUnderline(isLink_);
    setFont(f);
    QPalette p = parentWidget() ? parentWidget()->palette() : palette();
    if (isLink_) p.setColor(QPalette::WindowText, Qt::blue);
    setPalette(p);
    if (isLink_)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

// A click is a press and a release over the label, as with a button; only
// a caption that is a web address is clickable.
void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click && isLink_) emit clicked();
}

}  // namespace moltbell
