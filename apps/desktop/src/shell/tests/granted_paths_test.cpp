// Paths the user handed over, compared in their normal form.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lorva/shell/granted_paths.hpp"

namespace lorva::shell {
namespace {

TEST(ShellSeam, GrantedPathsMatchOnlyWhatWasGranted) {
    GrantedPaths granted;
    granted.grant("/home/u/notes/./plan.md");
    granted.grant("relative/file.txt");  // dialogs and drops give absolute paths only
    const struct {
        const char* path;
        bool granted;
    } cases[] = {
        {"/home/u/notes/plan.md", true},
        {"/home/u/notes/../notes/plan.md", true},
        {"/home/u//notes/plan.md", true},
        {"/home/u/notes/plan.md.bak", false},
        {"/home/u/notes", false},  // granting a file grants nothing around it
        {"/home/u/notes/plan.md/x", false},
        {"/home/u/Notes/plan.md", false},
        {"relative/file.txt", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(granted.contains(c.path), c.granted) << c.path;
}

TEST(ShellSeam, GrantedPathsTakeGrantsFromManyThreads) {
    GrantedPaths granted;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&granted, t] {
            for (int i = 0; i < 200; ++i) {
                granted.grant("/drop/" + std::to_string(t) + "/" + std::to_string(i));
                (void)granted.contains("/drop/0/0");
            }
        });
    threads.clear();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 200; ++i)
            EXPECT_TRUE(granted.contains("/drop/" + std::to_string(t) + "/" + std::to_string(i)));
}

}  // namespace
}  // namespace lorva::shell
