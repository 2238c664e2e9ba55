// `moltbell --sign-in N` finished while the widget runs: the instance
// channel's "token N". The request carries no token: the widget reads the
// one stored in "Account.ini" or the keyring again (SignInStored).

#include <QTimer>
#include <string>

#include "app/form1.h"
#include "settings/settings_files.h"

namespace moltbell {

std::string TForm1::AnswerTokenRequest(const std::string& request) {
    const std::string slot = request.substr(request.find(' ') + 1);
    if (slot.size() != 1 || slot[0] < '0' || slot[0] >= '0' + kAccountSlotCount) return "unknown request\n";
    const int n = slot[0] - '0';
    // After the reply: the sign-in command does not wait for the widget.
    QTimer::singleShot(0, this, [this, n] { Guarded([this, n] { SignInStored(n); }); });
    return "ok\n";
}

}  // namespace moltbell
