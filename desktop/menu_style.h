#pragma once

// The style of menus that can grow long (the "Messages" submenu with a
// subject per message): taller than the screen, they scroll inside it
// instead of spreading over it in columns.

#include <QProxyStyle>

namespace moltbell {

class TScrollingMenuStyle : public QProxyStyle {
    Q_OBJECT
public:
    TScrollingMenuStyle();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace moltbell
