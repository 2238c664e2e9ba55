/*
 * Paints a picture in a child widget and, while active, cuts its top-level owner to the picture's
 * outline: the colour of the top-left pixel counts as transparent and every other pixel belongs to
 * the shape. PictureRegion turns the picture into banded rectangles row by row. ApplyRegion makes
 * the owner frameless and sets that region as its mask, and RemoveRegion clears the mask and gives
 * back the saved flags. A left press on the caption colour, or anywhere with alwaysMove_, moves
 * the owner: through the window system's move where it offers one, else by following the mouse
 * until release.
 */
#include "app/dxf_shaped_form.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>

namespace moltbell {

namespace {

// The alpha byte is dropped, so ARGB and RGB pixels of the same colour compare equal.
constexpr QRgb kRgbMask = 0x00FFFFFF;

// Runs in the constructor's initializer list, so a null owner or one that is not a window throws
// before windowFlags() dereferences it.
QWidget* CheckedOwner(QWidget* owner) {
    if (owner == nullptr || !owner->isWindow()) throw EInvalidCast();
    return owner;
}

// Pixels are compared as colours: RGB only, whatever the picture's format.
QImage AsPixels(const QImage& picture) {
    // Any other format is converted, so every scan line can be read as an array of QRgb.
    switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return picture;
    default:
        return picture.convertToFormat(QImage::Format_ARGB32);
    }
}

// Appends the runs of one row: pixels of another colour than `key`, each run
// ended by a key pixel or by the right edge.
void CollectRuns(const QRgb* line, int width, QRgb key, QPoint origin, int y, std::vector<QRect>& row) {
    // A start of -1 means no run is open. For the row key, A, A, key, B the runs are x=1 width 2
    // and x=4 width 1, the last one closed by the edge.
    int start = -1;
    for (int x = 0; x < width; ++x) {
        bool transparent = (line[x] & kRgbMask) == key;
        if (start < 0 && !transparent) {
            start = x;
        } else if (start >= 0 && transparent) {
            row.emplace_back(origin.x() + start, origin.y() + y, x - start, 1);
            start = -1;
        }
    }
    if (start >= 0) row.emplace_back(origin.x() + start, origin.y() + y, width - start, 1);
}

// Only left and width are compared, since the row lies lower than the band; the caller has already
// made sure that the sizes match.
bool SameSpans(const QRect* band, const std::vector<QRect>& row) {
    return std::equal(row.begin(), row.end(), band,
                      [](const QRect& a, const QRect& b) { return a.left() == b.left() && a.width() == b.width(); });
}

}  // namespace

TdxfShapedForm::TdxfShapedForm(QWidget* owner, QWidget* parent)
    : QWidget(parent != nullptr ? parent : CheckedOwner(owner)),
      ownerForm_(CheckedOwner(owner)),
      savedBorderStyle_(owner->windowFlags()) {
    resize(105, 105);
}

TdxfShapedForm::~TdxfShapedForm() = default;

void TdxfShapedForm::SetPicture(const QImage& picture) {
    picture_ = picture;
    // A null picture leaves the widget's size as it was.
    if (!picture_.isNull()) resize(picture_.size());
    update();
}

void TdxfShapedForm::ClearPicture() {
    picture_ = QImage();
    update();
}

void TdxfShapedForm::SetActive(bool active) {
    active_ = active;
    if (active)
        ApplyRegion();
    else
        RemoveRegion();
}

QRegion TdxfShapedForm::PictureRegion(const QImage& picture, QPoint origin) {
    if (picture.isNull()) return {};
    const QImage pixels = AsPixels(picture);
    const QRgb key = pixels.pixel(0, 0) & kRgbMask;
    const int width = pixels.width();
    const int height = pixels.height();

    // Rows with the same runs as the row above extend its band, which is the
    // banded y-x form QRegion::setRects expects.
    std::vector<QRect> rects;
    std::vector<QRect> row;
    size_t bandStart = 0;
    // -2 keeps the first row from counting as a continuation. An empty row skips this assignment,
    // so the row after it starts a new band.
    int bandLastRow = -2;
    for (int y = 0; y < height; ++y) {
        row.clear();
        CollectRuns(reinterpret_cast<const QRgb*>(pixels.constScanLine(y)), width, key, origin, y, row);
        if (row.empty()) continue;
        size_t bandSize = rects.size() - bandStart;
        // Rows 3 and 4 with the same runs share one band, whose rectangles then reach down to row
        // 4 instead of getting new ones.
        if (bandLastRow == y - 1 && bandSize == row.size() && SameSpans(rects.data() + bandStart, row)) {
            for (size_t i = bandStart; i < rects.size(); ++i) rects[i].setBottom(rects[i].bottom() + 1);
        } else if (rects.size() + row.size() > static_cast<size_t>(kMaxOutlineRects)) {
            // Too intricate to follow: the remaining rows are shown whole.
            rects.emplace_back(origin.x(), origin.y() + y, width, height - y);
            break;
        } else {
            bandStart = rects.size();
            rects.insert(rects.end(), row.begin(), row.end());
        }
        bandLastRow = y;
    }
    QRegion region;
    // A picture made only of the key colour gives an empty region, which ApplyRegion answers by
    // clearing the mask.
    if (!rects.empty()) region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

void TdxfShapedForm::ApplyRegion() {
    // The flags are saved before the frameless hint is added, even when there is no picture, so
    // RemoveRegion can put them back.
    savedBorderStyle_ = ownerForm_->windowFlags();
    if (picture_.isNull()) return;
    SetOwnerFlags(savedBorderStyle_ | Qt::FramelessWindowHint);
    // The outline is offset by this widget's position, because the mask applies to the owner.
    QRegion outline = PictureRegion(picture_, OriginInForm());
    if (outline.isEmpty())
        ownerForm_->clearMask();
    else
        ownerForm_->setMask(outline);
    ownerForm_->update();
}

// The whole form is shown again: no mask at all is its full rectangle, also
// after the form has been resized.
void TdxfShapedForm::RemoveRegion() {
    ownerForm_->clearMask();
    ownerForm_->update();
    SetOwnerFlags(savedBorderStyle_);
}

// Changing the flags of a shown window hides it; show it again.
void TdxfShapedForm::SetOwnerFlags(Qt::WindowFlags flags) {
    // Equal flags return early, which spares the owner a hide and show.
    if (ownerForm_->windowFlags() == flags) return;
    const bool visible = ownerForm_->isVisible();
    ownerForm_->setWindowFlags(flags);
    if (visible) ownerForm_->show();
}

QPoint TdxfShapedForm::OriginInForm() const {
    QPoint origin;
    // Adds the positions of this widget and its parents, stopping at the owner or at the first
    // window.
    for (const QWidget* w = this; w != nullptr && w != ownerForm_ && !w->isWindow(); w = w->parentWidget())
        origin += w->pos();
    return origin;
}

void TdxfShapedForm::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void TdxfShapedForm::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (!active_ || event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    // valid() keeps a press outside the picture from reading a pixel; both colours are compared
    // without alpha.
    const bool onCaption = picture_.valid(at) && (picture_.pixel(at) & kRgbMask) == (captionColor_ & kRgbMask);
    if (!onCaption && !alwaysMove_) return;
    event->accept();
    // Once the window system has taken over the move, no manual drag is started.
    if (StartSystemMove()) return;
    manualDrag_ = true;
    // The offset is the pointer minus the owner's position, so the point that was grabbed stays
    // under the pointer.
    dragOffset_ = event->globalPosition().toPoint() - ownerForm_->pos();
}

void TdxfShapedForm::mouseMoveEvent(QMouseEvent* event) {
    if (!manualDrag_) return QWidget::mouseMoveEvent(event);
    ownerForm_->move(event->globalPosition().toPoint() - dragOffset_);
    event->accept();
}

void TdxfShapedForm::mouseReleaseEvent(QMouseEvent* event) {
    manualDrag_ = false;
    QWidget::mouseReleaseEvent(event);
}

bool TdxfShapedForm::StartSystemMove() {
    QWindow* window = ownerForm_->windowHandle();
    return window != nullptr && window->startSystemMove();
}

}  // namespace moltbell
