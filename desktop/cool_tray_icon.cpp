/*
 * Wraps a QSystemTrayIcon and turns its activations into click and double-click handling, keeping
 * the icon's visibility, context menu and menu items in step with the enabled flag. Activated is
 * the one entry from the tray: while disabled it drops everything, a reported double-click or a
 * second Trigger within the style's double-click interval runs DoubleClick, and any other Trigger
 * starts the timer and runs Click. SetEnabled(false) greys out and remembers the enabled menu
 * items and detaches the menu; SetEnabled(true) enables only those items again and reattaches it.
 */
#include "desktop/cool_tray_icon.h"

#include <QAction>
#include <QGuiApplication>
#include <QStyleHints>
#include <QMenu>
#include <QWidget>

#include "desktop/display_text.h"

namespace moltbell {

TCoolTrayIcon::TCoolTrayIcon(QWidget* mainWindow, QObject* parent)
    : QObject(parent), mainWindow_(mainWindow) {
    connect(&tray_, &QSystemTrayIcon::activated, this, &TCoolTrayIcon::Activated);
}

void TCoolTrayIcon::SetHint(const std::string& hint) {
    hint_ = hint;
    tray_.setToolTip(ToDisplay(hint));
}

void TCoolTrayIcon::SetIcon(const QIcon& icon) {
    icon_ = icon;
    tray_.setIcon(icon);
    UpdateVisibility();
}

void TCoolTrayIcon::SetIconVisible(bool visible) {
    iconVisible_ = visible;
    UpdateVisibility();
}

void TCoolTrayIcon::SetPopupMenu(QMenu* menu) {
    menu_ = menu;
    UpdateMenu();
}

void TCoolTrayIcon::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    // Invalidating the timer keeps a click made before the toggle from pairing with one made after
    // it into a double-click.
    lastTrigger_.invalidate();
    SetMenuItemsEnabled(enabled);
    UpdateMenu();
}

void TCoolTrayIcon::SetMenuItemsEnabled(bool enabled) {
    if (!enabled) {
        greyed_.clear();
        if (menu_ == nullptr) return;
        for (QAction* item : menu_->actions()) {
            // Items that are already disabled are not recorded, so enabling later does not turn on
            // an item that something else switched off.
            if (item->isSeparator() || !item->isEnabled()) continue;
            item->setEnabled(false);
            greyed_.append(item);
        }
        return;
    }
    // A QPointer becomes null when its action is deleted while the icon is disabled, and such
    // entries are skipped.
    for (const QPointer<QAction>& item : greyed_)
        if (item != nullptr) item->setEnabled(true);
    greyed_.clear();
}

void TCoolTrayIcon::ShowMainWindow() {
    if (mainWindow_ == nullptr) return;
    mainWindow_->show();
    mainWindow_->raise();
}

void TCoolTrayIcon::HideMainWindow() {
    if (mainWindow_ != nullptr) mainWindow_->hide();
}

void TCoolTrayIcon::Click() {
    if (enabled_ && OnClick) OnClick();
}

void TCoolTrayIcon::DoubleClick() {
    if (!enabled_ || menu_ == nullptr) return;
    QAction* item = menu_->defaultAction();
    if (item != nullptr && item->isEnabled()) item->trigger();
}

void TCoolTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
    if (!enabled_) return;
    if (reason == QSystemTrayIcon::DoubleClick) {
        lastTrigger_.invalidate();
        DoubleClick();
        return;
    }
    if (reason != QSystemTrayIcon::Trigger) return;
    // On the X11 tray the second press arrives as DoubleClick; on a D-Bus
    // tray it is another Trigger.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // With a 400 ms interval, Triggers at 0 ms and 300 ms give Click and then DoubleClick. A third
    // Trigger at 500 ms is a plain Click again, because the timer was invalidated.
    if (lastTrigger_.isValid() && lastTrigger_.elapsed() <= interval) {
        lastTrigger_.invalidate();
        DoubleClick();
        return;
    }
    lastTrigger_.start();
    Click();
}

void TCoolTrayIcon::UpdateVisibility() {
    // Showing a tray icon without a picture only draws an empty slot.
    tray_.setVisible(iconVisible_ && !icon_.isNull());
}

void TCoolTrayIcon::UpdateMenu() {
    // The tray opens its context menu itself; taking the menu away is what
    // makes a disabled icon inert to the right button.
    tray_.setContextMenu(enabled_ ? menu_.data() : nullptr);
}

}  // namespace moltbell
