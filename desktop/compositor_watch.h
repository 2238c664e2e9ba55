#pragma once

// Whether a compositor shows the windows: then a window's alpha channel
// reaches the screen, and see-through pixels can be painted instead of cut
// out of the window.
//
// On X11 a compositing manager owns the selection _NET_WM_CM_S<screen>; the
// watch asks for its owner at construction and follows it through XFixes
// selection events once Watch() is called, so it notices a compositor that
// starts or ends later.
// An XWayland server is always composited by its Wayland compositor. On a
// native Wayland display every window is composited. Elsewhere (the
// offscreen platform) there is none.

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>

namespace moltbell {

class TCompositorWatch : public QAbstractNativeEventFilter {
public:
    // Needs the QGuiApplication. Asks once whether a compositor runs.
    TCompositorWatch();
    ~TCompositorWatch() override;
    TCompositorWatch(const TCompositorWatch&) = delete;
    TCompositorWatch& operator=(const TCompositorWatch&) = delete;

    bool Present() const { return present_; }

    // Starts following the compositor (the XFixes selection events); what
    // the first paint does not need, so called once the widget shows.
    void Watch();

    // Raised with the new state whenever a compositor comes or goes.
    std::function<void(bool present)> OnChange;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool OwnerPresent() const;

    bool present_ = false;
    bool alwaysComposited_ = false;  // XWayland
    uint32_t selection_ = 0;         // the _NET_WM_CM_S<screen> atom; 0 outside X11
    int screen_ = 0;
    bool watching_ = false;
    uint8_t selectionNotify_ = 0;    // XFixes' SelectionNotify event code
};

}  // namespace moltbell
