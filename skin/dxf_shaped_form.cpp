/*
 * Reshapes the window that owns this control to the outline of its picture. SetPicture keeps the
 * picture and a see-through copy for painting, and SetActive applies or removes the shaping.
 * ApplyRegion saves the owner's flags, makes the owner frameless and computes the outline at the
 * control's offset. ApplyOutline then uses the outline as the owner's mask, or passes it through
 * OnInputRegion as the click area. Mouse presses on the caption colour, or anywhere when
 * AlwaysMove is on, move the owner through the window system or by a manual drag.
 */
#include "skin/dxf_shaped_form.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "skin/picture_outline.h"

namespace moltbell {

namespace {

constexpr QRgb kRgbMask = 0x00FFFFFF;

// The owner is checked in the initialiser list, so a null owner throws before savedBorderStyle_
// reads its flags.
QWidget* CheckedOwner(QWidget* owner) {
    if (owner == nullptr || !owner->isWindow()) throw EInvalidCast();
    return owner;
}

}  // namespace

TdxfShapedForm::TdxfShapedForm(QWidget* owner, QWidget* parent)
    : QWidget(parent != nullptr ? parent : CheckedOwner(owner)),
      ownerForm_(CheckedOwner(owner)),
      savedBorderStyle_(owner->windowFlags()) {
    // This is the size until a picture gives the control its own.
    resize(105, 105);
    // The input shape lives with the native window: shown or made anew,
    // the window gets it again.
    ownerForm_->installEventFilter(this);
}

TdxfShapedForm::~TdxfShapedForm() = default;

void TdxfShapedForm::SetPicture(const QImage& picture) {
    picture_ = picture;
    // The see-through copy is made once per picture, so paintEvent only draws it.
    painted_ = SeeThroughPicture(picture_);
    // A null picture keeps the current size.
    if (!picture_.isNull()) resize(picture_.size());
    update();
}

void TdxfShapedForm::ClearPicture() {
    picture_ = QImage();
    painted_ = QImage();
    update();
}

void TdxfShapedForm::SetMaskWindow(bool maskWindow) {
    maskWindow_ = maskWindow;
    // When not shaping, the new setting only takes effect at the next ApplyRegion.
    if (!active_ || ownerForm_.isNull() || picture_.isNull()) return;
    ApplyOutline();
    ownerForm_->update();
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
    // The flags are saved even when there is no picture yet, so RemoveRegion later restores them.
    savedBorderStyle_ = ownerForm_->windowFlags();
    if (picture_.isNull()) return;
    SetOwnerFlags(savedBorderStyle_ | Qt::FramelessWindowHint);
    // The outline is in form coordinates, shifted by the control's position.
    outline_ = PictureOutline(picture_, OriginInForm());
    ApplyOutline();
    ownerForm_->update();
}

// The outline as the mask, or only as the area that takes clicks.
void TdxfShapedForm::ApplyOutline() {
    if (maskWindow_ && !outline_.isEmpty())
        ownerForm_->setMask(outline_);
    else
        ownerForm_->clearMask();
    // With the mask on, an empty region is raised only to lift a click limit that an earlier call
    // set.
    if (!maskWindow_)
        RaiseInputRegion(outline_);
    else if (inputLimited_)
        RaiseInputRegion(QRegion());
}

// The whole form is shown again: no mask at all is its full rectangle, also
// after the form has been resized.
void TdxfShapedForm::RemoveRegion() {
    if (ownerForm_.isNull()) return;
    outline_ = QRegion();
    ownerForm_->clearMask();
    if (inputLimited_) RaiseInputRegion(QRegion());
    ownerForm_->update();
    SetOwnerFlags(savedBorderStyle_);
}

void TdxfShapedForm::RaiseInputRegion(const QRegion& region) {
    // An empty region means the whole window, so no limit is recorded.
    inputLimited_ = !region.isEmpty();
    if (OnInputRegion) OnInputRegion(ownerForm_, region);
}

bool TdxfShapedForm::eventFilter(QObject* watched, QEvent* event) {
    const bool renewed = event->type() == QEvent::Show || event->type() == QEvent::WinIdChange;
    if (watched == ownerForm_ && renewed && inputLimited_) RaiseInputRegion(outline_);
    return QWidget::eventFilter(watched, event);
}

// Changing the flags of a shown window hides it; show it again.
void TdxfShapedForm::SetOwnerFlags(Qt::WindowFlags flags) {
    // Unchanged flags are skipped, because setting them would hide the window and show it again.
    if (ownerForm_->windowFlags() == flags) return;
    const bool visible = ownerForm_->isVisible();
    ownerForm_->setWindowFlags(flags);
    if (visible) ownerForm_->show();
}

QPoint TdxfShapedForm::OriginInForm() const {
    QPoint origin;
    // This adds positions up to the owner or the first window. For example, a control at (5, 5)
    // inside a child at (10, 20) gives (15, 25).
    for (const QWidget* w = this; w != nullptr && w != ownerForm_ && !w->isWindow(); w = w->parentWidget())
        origin += w->pos();
    return origin;
}

void TdxfShapedForm::paintEvent(QPaintEvent*) {
    if (painted_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, painted_);
}

void TdxfShapedForm::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (!active_ || event->button() != Qt::LeftButton || ownerForm_.isNull()) return;
    const QPoint at = event->position().toPoint();
    // The colours are compared on RGB only. A press outside the picture is never on the caption.
    const bool onCaption = picture_.valid(at) && (picture_.pixel(at) & kRgbMask) == (captionColor_ & kRgbMask);
    if (!onCaption && !alwaysMove_) return;
    event->accept();
    if (StartSystemMove()) return;
    manualDrag_ = true;
    // This is the press point relative to the form's corner; mouseMoveEvent subtracts it to keep
    // that point under the cursor.
    dragOffset_ = event->globalPosition().toPoint() - ownerForm_->pos();
}

void TdxfShapedForm::mouseMoveEvent(QMouseEvent* event) {
    if (!manualDrag_ || ownerForm_.isNull()) return QWidget::mouseMoveEvent(event);
    ownerForm_->move(event->globalPosition().toPoint() - dragOffset_);
    event->accept();
}

void TdxfShapedForm::mouseReleaseEvent(QMouseEvent* event) {
    // Any release ends the manual drag.
    manualDrag_ = false;
    QWidget::mouseReleaseEvent(event);
}

bool TdxfShapedForm::StartSystemMove() {
    QWindow* window = ownerForm_.isNull() ? nullptr : ownerForm_->windowHandle();
    // This is false when the owner has no native window yet.
    return window != nullptr && window->startSystemMove();
}

}  // namespace moltbell
