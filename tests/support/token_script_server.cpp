/*
 * Starts the Python token script server as a child process with a script file and a record file in
 * its own TempDir, learns its port from the child's first line of output, and kills it in the
 * destructor. Requests() reads back the requests the child wrote, one JSON object per line.
 */
#include "support/token_script_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "auth/json_reader.h"

namespace moltbell::test {

TokenScriptServer::TokenScriptServer(const std::string& script, const std::string& host,
                                     const TokenServerTls* tls)
    : host_(host), tls_(tls != nullptr) {
    std::string script_file = dir_.write("script.json", script).string();
    std::string record_file = (dir_ / "record.jsonl").string();
    std::vector<std::string> argv = {
        MOLTBELL_PYTHON, MOLTBELL_SOURCE_DIR "/tests/support/token_script_server.py",
        script_file,     record_file,
        "--host",        host};
    if (tls) {
        argv.push_back("--tls");
        argv.push_back(tls->cert);
        argv.push_back(tls->key);
    }
    int out[2];
    // dup2 onto fd 1 does not copy O_CLOEXEC, so the child keeps the pipe as stdout while the
    // original pipe ends close on exec.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The child is killed if the test process dies without running the destructor.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], 1);
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails; the parent then reads end of file, gets port 0, and
        // throws.
        _exit(127);
    }
    // Closing the parent's write end lets the read below see end of file once the child exits.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
    if (port_ <= 0) throw std::runtime_error("the token script server did not start");
}

TokenScriptServer::~TokenScriptServer() {
    if (pid_ > 0) {
        // SIGKILL and then waitpid, so no zombie is left behind.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string TokenScriptServer::Url(const std::string& path) const {
    std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> TokenScriptServer::Requests() const {
    std::vector<RecordedRequest> requests;
    // The record file is read again on each call; a missing file gives no requests.
    std::istringstream lines(readFile(dir_ / "record.jsonl"));
    std::string line;
    while (std::getline(lines, line)) {
        JsonResult json = ReadJsonObject(line, {1024 * 1024, 4});
        // Any record line that is not a JSON object makes the whole call throw.
        if (!json.object) throw std::runtime_error("unreadable request record");
        RecordedRequest request;
        auto text = [&](const char* name) {
            const JsonMember* member = json.object->Find(name);
            // A missing member reads as an empty string.
            return member ? member->text : std::string();
        };
        request.method = text("method");
        request.path = text("path");
        request.content_type = text("content_type");
        request.accept = text("accept");
        request.body = text("body");
        requests.push_back(request);
    }
    return requests;
}

}  // namespace moltbell::test
