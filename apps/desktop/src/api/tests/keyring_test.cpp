// Tokens written by one process are read back by another through the real
// keyring of the test environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

#include "lorva/api/client.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace lorva::api {
namespace {

// Runs this same binary again with just the keyring test and the given step in its environment. It
// returns the exit code, or -1 when the child could not be started or did not exit normally.
int run_child(const char* step) {
    std::string filter = "--gtest_filter=Keyring.SecondProcessReadsTokens";
    std::string marker = std::string("LORVA_KEYRING_STEP=") + step;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    // The vector holds bare pointers, so marker has to live until the spawn; the null after it
    // ends the list.
    envp.push_back(marker.data());
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Keyring, SecondProcessReadsTokens) {
    ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "no session bus: run inside scripts/with-testenv";
    const char* step = std::getenv("LORVA_KEYRING_STEP");
    // The child ends after this step, so nothing but the keyring can carry the pair over.
    if (step && std::string(step) == "write") {
        ApiClient api("https://api.example", secrets::make_system_store());
        api.set_tokens(Tokens{"acc-1", "ref-1"});
        return;
    }
    if (step && std::string(step) == "read") {
        ApiClient api("https://api.example", secrets::make_system_store());
        ASSERT_TRUE(api.is_signed_in());
        EXPECT_EQ(api.access(), "acc-1");
        api.logout();
        return;
    }
    // The steps depend on their order: "read" needs the finished "write", and its sign-out removes
    // the item.
    ASSERT_EQ(run_child("write"), 0);
    ASSERT_EQ(run_child("read"), 0);
    // The second process signed out: the item is gone for everyone.
    ApiClient after("https://api.example", secrets::make_system_store());
    EXPECT_FALSE(after.is_signed_in());
}

}  // namespace
}  // namespace lorva::api
