/*
 * A proxy style that answers the scrollable-menu hint with 1 and passes every other hint to the
 * base style.
 */
#include "desktop/menu_style.h"

namespace moltbell {

TScrollingMenuStyle::TScrollingMenuStyle() = default;

int TScrollingMenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                   QStyleHintReturn* returnData) const {
    if (hint == QStyle::SH_Menu_Scrollable) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace moltbell
