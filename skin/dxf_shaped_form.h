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
// control's place in the form, handed to QWidget::setMask. A run that reaches
// the right edge of the picture is part of it (the picture is shown whole). A
// picture without any non-transparent pixel gives the window no mask at all;
// an empty picture leaves the window as it is.
//
// With Active on, a left press on a pixel of CaptionColor, or anywhere when
// AlwaysMove is on, lets the window system move the form
// (QWindow::startSystemMove); where the platform cannot, the control drags
// the form itself until the button is released.

#include <QImage>
#include <QPointer>
#include <QRgb>
#include <QWidget>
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

    QWidget* OwnerForm() const { return ownerForm_; }

    // The outline this control gives its form for a picture at `origin`.
    static QRegion PictureRegion(const QImage& picture, QPoint origin) { return PictureOutline(picture, origin); }
    // The owner's window flags before shaping; a frameless form is "border
    // style none".
    Qt::WindowFlags SavedBorderStyle() const { return savedBorderStyle_; }

protected:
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
    void SetOwnerFlags(Qt::WindowFlags flags);
    QPoint OriginInForm() const;

    // Guarded: a control placed outside its owner may outlive it.
    QPointer<QWidget> ownerForm_;
    Qt::WindowFlags savedBorderStyle_;
    QImage picture_;
    bool active_ = false;
    QRgb captionColor_ = qRgb(0, 0, 0);
    bool alwaysMove_ = true;
    // Fallback drag: the press position in global coordinates, relative to the
    // form's top-left corner; active while set.
    bool manualDrag_ = false;
    QPoint dragOffset_;
};

}  // namespace moltbell
