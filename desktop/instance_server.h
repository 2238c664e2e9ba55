#pragma once

// The running instance's end of the instance channel (platform/
// instance_channel.h), served from the Qt event loop: each request line is
// handed to OnRequest and its answer written back.

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "platform/instance_channel.h"

class QSocketNotifier;

namespace moltbell {

class TInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit TInstanceServer(QObject* parent = nullptr);
    ~TInstanceServer() override;

    // Listens at `path`; false when the socket cannot be made (the program
    // then runs without it).
    bool Listen(const std::string& path);

    // Gives the reply to a request line; runs on the event loop's thread.
    std::function<std::string(const std::string&)> OnRequest;

private:
    void Serve();

    InstanceListener listener_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace moltbell
