#pragma once

// The notification-area icon of the widget: a thin layer over
// QSystemTrayIcon with exactly what the main form uses of it. The right
// button opens PopupMenu, a left click raises OnClick, a left double-click
// runs the menu's default action when that action is enabled; while Enabled
// is false the icon ignores the mouse altogether.
//
// Two kinds of tray take the icon: the X11 system tray (XEmbed), where Qt
// reports a double-click itself, and D-Bus trays (StatusNotifierItem: KDE,
// GNOME's AppIndicator, Xfce, LXQt), where every click arrives as a single
// activation and the menu is exported over the bus and stays reachable. So
// a second activation within the double-click interval is a double-click,
// and a disabled icon greys out every item of its menu, which keeps the
// exported copy from running anything.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <string>


class QWidget;

namespace moltbell {

class TCoolTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TCoolTrayIcon(QWidget* mainWindow, QObject* parent = nullptr);

    // Tooltip text, program bytes (shown through the display conversion).
    void SetHint(const std::string& hint);
    const std::string& Hint() const { return hint_; }
    // Replaces the shown icon at once.
    void SetIcon(const QIcon& icon);
    const QIcon& Icon() const { return icon_; }
    void SetIconVisible(bool visible);
    bool IconVisible() const { return iconVisible_; }
    void SetPopupMenu(QMenu* menu);
    QMenu* PopupMenu() const { return menu_; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

    int Tag = 0;
    std::function<void()> OnClick;

    void ShowMainWindow();
    void HideMainWindow();

    // What a left click and a left double-click on the icon do; public so
    // that the behaviour can be exercised where no tray exists.
    void Click();
    void DoubleClick();
    // What the tray reports; a D-Bus tray's activation is a Trigger.
    void Activated(QSystemTrayIcon::ActivationReason reason);

    // The icon as it stands in the notification area (absent while hidden).
    bool ShownInTray() const { return tray_.isVisible(); }

private:
    void UpdateVisibility();
    void UpdateMenu();
    void SetMenuItemsEnabled(bool enabled);

    QPointer<QWidget> mainWindow_;
    QSystemTrayIcon tray_;
    QPointer<QMenu> menu_;
    QIcon icon_;
    std::string hint_;
    bool iconVisible_ = false;
    bool enabled_ = true;
    QElapsedTimer lastTrigger_;
    // The menu items the icon greyed out while disabled, to enable again.
    QList<QPointer<QAction>> greyed_;
};

}  // namespace moltbell
