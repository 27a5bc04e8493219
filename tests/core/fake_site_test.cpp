// Every server the project starts owns its port: a second one on the same
// port would take half of the first one's requests.
#include "fake_site.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

TEST(FakeSite, ASecondSiteOnTheSamePortIsRefused) {
    fake::Site first;
    try {
        fake::Site second(first.port());
        FAIL() << "two sites listen on port " << first.port();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(first.port())), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(fake::listening_on("127.0.0.1", first.port()));
}

// The demo's site ends at once, saying which port, where another server
// holds its port: the demo must not start the tool against that server.
TEST(DemoSite, APortInUseEndsItAtOnce) {
    fake::Site holder;
    const std::string command = std::string("timeout 30 ") + OSVENKA_DEMO_SITE_BINARY +
                                " --port=" + std::to_string(holder.port()) + " 2>&1";
    const auto t0 = std::chrono::steady_clock::now();
    FILE* out = popen(command.c_str(), "r");
    ASSERT_TRUE(out);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out)) said += buffer;
    const int status = pclose(out);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_NE(said.find("ポート " + std::to_string(holder.port())), std::string::npos) << said;
    EXPECT_EQ(said.find("で動かしています"), std::string::npos) << said;
    EXPECT_NE(said.find("ほかのプログラムが使っているため、デモ用サイトを起動できません。"), std::string::npos) << said;
    EXPECT_LT(took, std::chrono::seconds(10)) << "it waited for the port instead of ending";
}

}  // namespace
