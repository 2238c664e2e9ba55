#include "desktop/cool_tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include "desktop/display_text.h"

namespace moltbell {

TCoolTrayIcon::TCoolTrayIcon(QWidget* mainWindow, QObject* parent)
    : QObject(parent), mainWindow_(mainWindow) {
    connect(&tray_, &QSystemTrayIcon::activated, this, &TCoolTrayIcon::OnActivated);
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
    enabled_ = enabled;
    UpdateMenu();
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

void TCoolTrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) Click();
    if (reason == QSystemTrayIcon::DoubleClick) DoubleClick();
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
