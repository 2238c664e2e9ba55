#include "desktop/instance_server.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <exception>

namespace moltbell {

namespace {

// A notifier stops and goes once control is back in the event loop: it may
// be the one whose signal is running.
void Retire(QObject* object) {
    if (object == nullptr) return;
    object->disconnect();
    if (auto* notifier = qobject_cast<QSocketNotifier*>(object)) notifier->setEnabled(false);
    if (auto* timer = qobject_cast<QTimer*>(object)) timer->stop();
    object->deleteLater();
}

}  // namespace

TInstanceServer::TInstanceServer(QObject* parent) : QObject(parent) {}

TInstanceServer::~TInstanceServer() {
    for (auto& [id, connection] : connections_) {
        delete connection.notifier;
        delete connection.deadline;
        ::close(connection.fd);
    }
    delete notifier_;
}

bool TInstanceServer::Listen(const std::string& path) {
    if (!listener_.Listen(path)) return false;
    notifier_ = new QSocketNotifier(listener_.fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { AcceptWaiting(); });
    return true;
}

void TInstanceServer::AcceptWaiting() {
    // A bounded batch: connections that keep coming wait for the next turn
    // of the event loop rather than hold this one.
    for (size_t taken = 0; taken < kMaxConnections; ++taken) {
        const int fd = listener_.AcceptConnection();
        if (fd < 0) return;
        if (connections_.size() >= kMaxConnections) Drop(connections_.begin()->first);
        const uint64_t id = nextId_++;
        Connection& connection = connections_[id];
        connection.fd = fd;
        connection.deadline = new QTimer(this);
        connection.deadline->setSingleShot(true);
        connect(connection.deadline, &QTimer::timeout, this, [this, id] { Drop(id); });
        connection.deadline->start(kConnectionMs);
        Watch(id, false);
    }
}

void TInstanceServer::Watch(uint64_t id, bool forWriting) {
    Connection& connection = connections_.at(id);
    Retire(connection.notifier);
    connection.notifier =
        new QSocketNotifier(connection.fd, forWriting ? QSocketNotifier::Write : QSocketNotifier::Read, this);
    connect(connection.notifier, &QSocketNotifier::activated, this,
            [this, id, forWriting] { forWriting ? Writable(id) : Readable(id); });
}

void TInstanceServer::Readable(uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    switch (InstanceListener::ReadRequest(it->second.fd, it->second.buffer)) {
        case InstanceListener::Read::More:
            return;
        case InstanceListener::Read::Closed:
            Drop(id);
            return;
        case InstanceListener::Read::Line:
            break;
    }
    // No more reading: the notifier would fire again at the peer's close.
    it->second.notifier->setEnabled(false);
    std::string reply = Answer(it->second.buffer);
    // What OnRequest did may have run the event loop, and this connection
    // may have timed out meanwhile.
    it = connections_.find(id);
    if (it == connections_.end()) return;
    it->second.buffer = std::move(reply);
    Writable(id);
}

void TInstanceServer::Writable(uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& connection = it->second;
    const bool ok = InstanceListener::WriteReply(connection.fd, connection.buffer);
    if (!ok || connection.buffer.empty()) {
        Drop(id);
        return;
    }
    // The peer takes the rest as it reads.
    if (connection.notifier->type() != QSocketNotifier::Write) Watch(id, true);
}

void TInstanceServer::Drop(uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Retire(it->second.notifier);
    Retire(it->second.deadline);
    ::close(it->second.fd);
    connections_.erase(it);
}

std::string TInstanceServer::Answer(const std::string& request) {
    // Nothing thrown may cross the event loop; the asker hears of it.
    try {
        return OnRequest ? OnRequest(request) : std::string();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what() + "\n";
    } catch (...) {
        return "error\n";
    }
}

}  // namespace moltbell
