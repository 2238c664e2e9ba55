#include "skin/dxf_shaped_form.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "skin/picture_outline.h"

namespace moltbell {

namespace {

constexpr QRgb kRgbMask = 0x00FFFFFF;

QWidget* CheckedOwner(QWidget* owner) {
    if (owner == nullptr || !owner->isWindow()) throw EInvalidCast();
    return owner;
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

void TdxfShapedForm::ApplyRegion() {
    if (ownerForm_.isNull()) return;
    savedBorderStyle_ = ownerForm_->windowFlags();
    if (picture_.isNull()) return;
    SetOwnerFlags(savedBorderStyle_ | Qt::FramelessWindowHint);
    QRegion outline = PictureOutline(picture_, OriginInForm());
    if (outline.isEmpty())
        ownerForm_->clearMask();
    else
        ownerForm_->setMask(outline);
    ownerForm_->update();
}

// The whole form is shown again: no mask at all is its full rectangle, also
// after the form has been resized.
void TdxfShapedForm::RemoveRegion() {
    if (ownerForm_.isNull()) return;
    ownerForm_->clearMask();
    ownerForm_->update();
    SetOwnerFlags(savedBorderStyle_);
}

// Changing the flags of a shown window hides it; show it again.
void TdxfShapedForm::SetOwnerFlags(Qt::WindowFlags flags) {
    if (ownerForm_->windowFlags() == flags) return;
    const bool visible = ownerForm_->isVisible();
    ownerForm_->setWindowFlags(flags);
    if (visible) ownerForm_->show();
}

QPoint TdxfShapedForm::OriginInForm() const {
    QPoint origin;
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
    if (!active_ || event->button() != Qt::LeftButton || ownerForm_.isNull()) return;
    const QPoint at = event->position().toPoint();
    const bool onCaption = picture_.valid(at) && (picture_.pixel(at) & kRgbMask) == (captionColor_ & kRgbMask);
    if (!onCaption && !alwaysMove_) return;
    event->accept();
    if (StartSystemMove()) return;
    manualDrag_ = true;
    dragOffset_ = event->globalPosition().toPoint() - ownerForm_->pos();
}

void TdxfShapedForm::mouseMoveEvent(QMouseEvent* event) {
    if (!manualDrag_ || ownerForm_.isNull()) return QWidget::mouseMoveEvent(event);
    ownerForm_->move(event->globalPosition().toPoint() - dragOffset_);
    event->accept();
}

void TdxfShapedForm::mouseReleaseEvent(QMouseEvent* event) {
    manualDrag_ = false;
    QWidget::mouseReleaseEvent(event);
}

bool TdxfShapedForm::StartSystemMove() {
    QWindow* window = ownerForm_.isNull() ? nullptr : ownerForm_->windowHandle();
    return window != nullptr && window->startSystemMove();
}

}  // namespace moltbell
