#pragma once

// A scripted HTTP server on loopback for the token client's tests
// (token_script_server.py run by Python): it gives the scripted answers in
// turn and records every request it got.
//
//   test::TokenScriptServer server(R"([{"status": 200, "body": "{...}"}])");
//   client.Refresh({server.Url("/token"), ...}, "...");
//   server.Requests()[0].body

#include <sys/types.h>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace moltbell::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string content_type;
    std::string accept;
    std::string body;
};

struct TokenServerTls {
    std::string cert;
    std::string key;
};

class TokenScriptServer {
public:
    // `script`: the JSON list of answers (see the script). Listens on `host`.
    explicit TokenScriptServer(const std::string& script, const std::string& host = "127.0.0.1",
                               const TokenServerTls* tls = nullptr);
    ~TokenScriptServer();
    TokenScriptServer(const TokenScriptServer&) = delete;
    TokenScriptServer& operator=(const TokenScriptServer&) = delete;

    int Port() const { return port_; }
    // scheme://host:port + path
    std::string Url(const std::string& path) const;
    std::vector<RecordedRequest> Requests() const;

private:
    TempDir dir_;
    std::string host_;
    bool tls_ = false;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace moltbell::test
