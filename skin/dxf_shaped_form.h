#pragma once

// TdxfShapedForm: a picture control that gives the form owning it the outline
// of its picture. Every pixel with the colour of the picture's top-left pixel
// becomes a hole in the window; the form loses its frame while shaped.
//
// How the main form uses it:
//
//   dxfShapedForm1 = new TdxfShapedForm(this);   // `this` must be a window
//   dxfShapedForm1->move(0, 0);
//   // The form handles the mouse itself (drag, double-click, menu):
//   dxfShapedForm1->setAttribute(Qt::WA_TransparentForMouseEvents);
//   ...
//   dxfShapedForm1->SetPicture(composed);        // auto-sizes the control
//   dxfShapedForm1->SetActive(true);             // reshapes the window
//
// Properties: Active (false), CaptionColor (black), AlwaysMove (true).
// SetActive(true) runs ApplyRegion and SetActive(false) RemoveRegion at every
// assignment, also when the value does not change. The outline is rebuilt only
// then, never while painting.
//
// The outline is PictureOutline (skin/picture_outline.h) of the picture at the
// control's place in the form. A run that reaches the right edge of the
// picture is part of it (the picture is shown whole). A picture without any
// non-transparent pixel gives the window no outline at all and is painted
// opaque, so the whole rectangle shows on both ways below; an empty picture
// leaves the window as it is.
//
// See-through two ways. The control paints the pixels of the transparent
// colour with alpha 0, so on a translucent form (Qt::WA_TranslucentBackground)
// any compositor that honours alpha shows the desktop through them. With
// MaskWindow on (the default) the outline is also the form's mask
// (QWidget::setMask): the window is cut to it, the way for a window system
// without a compositor, where alpha is not honoured. With MaskWindow off the
// window keeps its whole rectangle, which a compositor then shows by alpha,
// and the outline only limits where it takes clicks: the control raises
// OnInputRegion with it (and with an empty region, meaning the whole window,
// when the mask takes over again or the outline goes).
//
// With Active on, a left press on a pixel of CaptionColor, or anywhere when
// AlwaysMove is on, lets the window system move the form
// (QWindow::startSystemMove); where the platform cannot, the control drags
// the form itself until the button is released.

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QRgb>
#include <QWidget>
#include <functional>
#include <stdexcept>

#include "skin/picture_outline.h"

namespace moltbell {

// Raised when a shaped control is given an owner that is not a form.
class EInvalidCast : public std::runtime_error {
public:
    EInvalidCast() : std::runtime_error("Invalid class typecast") {}
};

class TdxfShapedForm : public QWidget {
    Q_OBJECT

public:
    // `owner` must be a window (a form); the control is placed on `parent`,
    // which defaults to the owner.
    explicit TdxfShapedForm(QWidget* owner, QWidget* parent = nullptr);
    ~TdxfShapedForm() override;

    const QImage& Picture() const { return picture_; }
    void SetPicture(const QImage& picture);  // takes the picture's size
    void ClearPicture();

    bool Active() const { return active_; }
    void SetActive(bool active);
    QRgb CaptionColor() const { return captionColor_; }
    void SetCaptionColor(QRgb color) { captionColor_ = color; }
    bool AlwaysMove() const { return alwaysMove_; }
    void SetAlwaysMove(bool alwaysMove) { alwaysMove_ = alwaysMove; }

    bool MaskWindow() const { return maskWindow_; }
    // Reapplies the outline the other way when Active.
    void SetMaskWindow(bool maskWindow);
    // The outline as the area of the owner form that takes clicks, with
    // MaskWindow off; an empty region gives the clicks to the whole form.
    // Raised again whenever the owner's window is shown or created anew.
    std::function<void(QWidget* owner, const QRegion& region)> OnInputRegion;

    QWidget* OwnerForm() const { return ownerForm_; }
    // The picture as painted: the pixels of the transparent colour have
    // alpha 0, all others are opaque (SeeThroughPicture).
    const QImage& PaintedPicture() const { return painted_; }

    // The outline this control gives its form for a picture at `origin`.
    static QRegion PictureRegion(const QImage& picture, QPoint origin) { return PictureOutline(picture, origin); }
    // The owner's window flags before shaping; a frameless form is "border
    // style none".
    Qt::WindowFlags SavedBorderStyle() const { return savedBorderStyle_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    // Hands the drag of the owner form to the window system; false when it
    // cannot take it.
    virtual bool StartSystemMove();

private:
    void ApplyRegion();
    void RemoveRegion();
    void ApplyOutline();
    void RaiseInputRegion(const QRegion& region);
    void SetOwnerFlags(Qt::WindowFlags flags);
    QPoint OriginInForm() const;

    // Guarded: a control placed outside its owner may outlive it.
    QPointer<QWidget> ownerForm_;
    Qt::WindowFlags savedBorderStyle_;
    QImage picture_;
    QImage painted_;
    QRegion outline_;  // of the last ApplyRegion; empty after RemoveRegion
    bool active_ = false;
    bool maskWindow_ = true;
    bool inputLimited_ = false;  // OnInputRegion was raised with an outline
    QRgb captionColor_ = qRgb(0, 0, 0);
    bool alwaysMove_ = true;
    // Fallback drag: the press position in global coordinates, relative to the
    // form's top-left corner; active while set.
    bool manualDrag_ = false;
    QPoint dragOffset_;
};

}  // namespace moltbell
