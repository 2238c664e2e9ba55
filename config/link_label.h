#pragma once

// A label that acts as a web link: blue, underlined, a hand cursor, and a
// click signal. Its caption is the address it stands for. A caption that is
// not a web address (a skin's "none", a file name) shows as plain
// text and a click on it does nothing.

#include <QLabel>

namespace moltbell {

class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);

    // Sets the caption and shows it as a link only when it is a web address.
    void SetLinkText(const QString& text);
    bool IsLink() const { return isLink_; }

    // "http://", "https://" or "www." (any letter case) followed by something.
    static bool IsWebAddress(const QString& text);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ApplyLook();

    bool pressed_ = false;
    bool isLink_ = false;
};

}  // namespace moltbell
