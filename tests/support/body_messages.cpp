/*
 * Runs the Python message generator into a fresh temporary folder when the object is made and
 * reads its files back by name, throwing when the script fails or a file comes back empty.
 * PrivateTempFolder points TMPDIR at its own folder and, on destruction, puts the earlier value
 * back or removes the variable.
 */
#include "support/body_messages.h"

#include <cstdlib>
#include <stdexcept>

namespace moltbell::test {

BodyMessages::BodyMessages() {
    // Each path is wrapped in single quotes so that the shell takes it as one word even with
    // spaces.
    std::string command = std::string(MOLTBELL_PYTHON) + " '" + MOLTBELL_SOURCE_DIR +
                          "/tests/support/make_body_messages.py' '" + dir_.path().string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string BodyMessages::Read(const std::string& name) const {
    std::string text = readFile(dir_ / (name + ".eml"));
    // An empty result counts as a missing message.
    if (text.empty()) throw std::runtime_error("no generated message " + name);
    return text;
}

std::string BodyMessages::ReadFile(const std::string& file) const {
    std::string text = readFile(dir_ / file);
    if (text.empty()) throw std::runtime_error("no generated file " + file);
    return text;
}

PrivateTempFolder::PrivateTempFolder() {
    if (const char* old = std::getenv("TMPDIR"); old != nullptr) {
        hadOld_ = true;
        old_ = old;
    }
    setenv("TMPDIR", dir_.path().c_str(), 1);
}

PrivateTempFolder::~PrivateTempFolder() {
    if (hadOld_)
        setenv("TMPDIR", old_.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace moltbell::test
