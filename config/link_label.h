#pragma once

// A label that acts as a web link: blue, underlined, a hand cursor, and a
// click signal. Its caption is the address it stands for.

#include <QLabel>

namespace moltbell {

class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

}  // namespace moltbell
