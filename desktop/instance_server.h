#pragma once

// The running instance's end of the instance channel (platform/
// instance_channel.h), served from the Qt event loop without ever waiting
// there: connections are taken as they come, each request line is read as
// its bytes arrive and handed to OnRequest, and its answer is written back
// as the peer takes it. A connection that has not sent its line and taken
// its reply within kConnectionMs is dropped, and no more than kMaxConnections
// are open at once, so that idle or slow peers can neither stall the window
// nor use up descriptors.

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/instance_channel.h"

class QSocketNotifier;
class QTimer;

namespace moltbell {

class TInstanceServer : public QObject {
    Q_OBJECT
public:
    // A request and its reply get this long; `moltbell --status` sends its
    // line at once, and waits five seconds for the reply.
    static constexpr int kConnectionMs = 3000;
    // Open connections at most; the oldest makes room for a new one.
    static constexpr size_t kMaxConnections = 32;

    explicit TInstanceServer(QObject* parent = nullptr);
    ~TInstanceServer() override;

    // Listens at `path`; false when the socket cannot be made (the program
    // then runs without it).
    bool Listen(const std::string& path);

    // Gives the reply to a request line; runs on the event loop's thread.
    std::function<std::string(const std::string&)> OnRequest;

    // The connections now open.
    size_t ConnectionCount() const { return connections_.size(); }

private:
    struct Connection {
        int fd = -1;
        std::string buffer;  // the request as it arrives, then what is left of the reply
        QSocketNotifier* notifier = nullptr;
        QTimer* deadline = nullptr;
    };

    void AcceptWaiting();
    void Readable(uint64_t id);
    void Writable(uint64_t id);
    void Watch(uint64_t id, bool forWriting);
    void Drop(uint64_t id);
    std::string Answer(const std::string& request);

    InstanceListener listener_;
    QSocketNotifier* notifier_ = nullptr;
    std::map<uint64_t, Connection> connections_;  // by the order they came in
    uint64_t nextId_ = 0;
};

}  // namespace moltbell
