#include "desktop/instance_server.h"

#include <QSocketNotifier>

namespace moltbell {

TInstanceServer::TInstanceServer(QObject* parent) : QObject(parent) {}

TInstanceServer::~TInstanceServer() = default;

bool TInstanceServer::Listen(const std::string& path) {
    if (!listener_.Listen(path)) return false;
    notifier_ = new QSocketNotifier(listener_.fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Serve(); });
    return true;
}

void TInstanceServer::Serve() {
    int connection = -1;
    std::optional<std::string> request = listener_.Accept(connection);
    if (!request) return;
    std::string reply;
    // Nothing thrown may cross the event loop; the asker hears of it.
    try {
        reply = OnRequest ? OnRequest(*request) : std::string();
    } catch (const std::exception& error) {
        reply = std::string("error: ") + error.what() + "\n";
    } catch (...) {
        reply = "error\n";
    }
    InstanceListener::Reply(connection, reply);
}

}  // namespace moltbell
