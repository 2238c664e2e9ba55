/*
 * Builds the menu and tray icons from the program's own drawings. Each drawing is wrapped in an
 * icon engine that draws nothing until the icon is first asked for pixels or sizes. The first
 * request runs the drawing function once and keeps the resulting QIcon, which holds the picture at
 * several fixed sizes; every later paint or size query is passed on to it. TrayStateForCount picks
 * which envelope a mail count shows.
 */
#include "skin/app_images.h"

#include <QIconEngine>
#include <QPainter>
#include <functional>
#include <memory>

namespace moltbell {

namespace {

// An icon drawn the first time someone asks for its pixels: a start-up
// draws none of the menu's and the tray's pictures before the widget
// shows, and a menu that never opens never draws its images.
class LazyIconEngine : public QIconEngine {
public:
    explicit LazyIconEngine(std::function<QIcon()> make) : state_(std::make_shared<State>(std::move(make))) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, mode, state);
    }
    // Passes the device pixel ratio on, so high-density screens get a larger one of the added
    // sizes.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return Icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icon().availableSizes(mode, state);
    }
    // Always non-null, so asking whether the icon is null does not force the drawing; that is why
    // MenuIcon checks its index before making one.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("moltbell-drawn"); }
    // Copies share the drawing, so it is made once whichever copy asks.
    QIconEngine* clone() const override { return new LazyIconEngine(*this); }

private:
    struct State {
        explicit State(std::function<QIcon()> f) : make(std::move(f)) {}
        std::function<QIcon()> make;
        QIcon icon;
        bool made = false;
    };
    // Draws on the first call only; made is set even when the drawing comes back null, so a failed
    // drawing is not retried.
    const QIcon& Icon() const {
        if (!state_->made) {
            state_->icon = state_->make();
            state_->made = true;
        }
        return state_->icon;
    }
    std::shared_ptr<State> state_;
};

QIcon Lazy(std::function<QIcon()> make) { return QIcon(new LazyIconEngine(std::move(make))); }

QIcon DrawnMenuIcon(int index) {
    QIcon icon;
    // Four sizes are added, and QIcon picks among them for whatever size a menu asks for.
    for (int size : {16, 24, 32, 48}) icon.addPixmap(QPixmap::fromImage(artwork::MenuImage(index, size)));
    return icon;
}

QIcon DrawnTrayEnvelope(TrayState state, bool warning) {
    QIcon icon;
    // The warning mark is added to each size's envelope separately, so it is scaled with it.
    for (int size : {16, 22, 24, 32, 48}) {
        const QImage envelope = artwork::TrayEnvelope(state, size);
        icon.addPixmap(QPixmap::fromImage(warning ? artwork::WithWarningMark(envelope) : envelope));
    }
    return icon;
}

}  // namespace

// Not lazy: drawn again on every call; an out-of-range index gives a null image and so a null
// pixmap.
QPixmap MenuImage(int index) {
    return QPixmap::fromImage(artwork::MenuImage(index, 16));
}

QIcon MenuIcon(int index) {
    if (index < 0 || index >= artwork::kMenuImageCount) return QIcon();
    return Lazy([index] { return DrawnMenuIcon(index); });
}

QIcon TrayEnvelope(TrayState state) {
    return Lazy([state] { return DrawnTrayEnvelope(state, false); });
}

QIcon TrayEnvelopeWithWarning(TrayState state) {
    return Lazy([state] { return DrawnTrayEnvelope(state, true); });
}

// Example with a threshold of 30: 0 gives Empty, 29 gives Full, and 30 or more gives Full2.
TrayState TrayStateForCount(int count, int full2Threshold) {
    if (count == 0) return TrayState::Empty;
    return count < full2Threshold ? TrayState::Full : TrayState::Full2;
}

}  // namespace moltbell
