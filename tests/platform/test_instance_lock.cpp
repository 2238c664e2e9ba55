// The single-instance rule: the lock is held until its owner goes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/instance_lock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved_ = old != nullptr ? old : "";
        hadValue_ = old != nullptr;
        setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadValue_)
            setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    test::TempDir dir_;
    std::string saved_;
    bool hadValue_ = false;
};

// What a second process sees while the lock is held here.
InstanceLock::State StateInChild() {
    pid_t child = fork();
    if (child == 0) {
        InstanceLock lock("Moltbell");
        _exit(static_cast<int>(lock.state()));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<InstanceLock::State>(WEXITSTATUS(status));
}

TEST_F(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstGoes) {
    EXPECT_EQ(InstanceLock::LockPath("Moltbell"), (dir_.path() / "Moltbell").string());
    {
        InstanceLock first("Moltbell");
        ASSERT_EQ(first.state(), InstanceLock::State::Acquired);
        EXPECT_EQ(StateInChild(), InstanceLock::State::HeldElsewhere);
        // Within one process too: flock locks belong to the open file.
        InstanceLock second("Moltbell");
        EXPECT_EQ(second.state(), InstanceLock::State::HeldElsewhere);
    }
    EXPECT_EQ(StateInChild(), InstanceLock::State::Acquired);
}

TEST_F(InstanceLockTest, UnusableFolderEnforcesNothing) {
    // Neither the runtime folder nor the cache folder can be had: the one is
    // missing, the other would be below a file.
    setenv("XDG_RUNTIME_DIR", (dir_.path() / "missing").c_str(), 1);
    const std::filesystem::path file = dir_.write("file", "");
    test::ScopedEnv cache("XDG_CACHE_HOME", (file / "cache").c_str());
    InstanceLock lock("Moltbell");
    EXPECT_EQ(lock.state(), InstanceLock::State::Unavailable);
    EXPECT_EQ(lock.path(), "");
}

}  // namespace
}  // namespace moltbell
