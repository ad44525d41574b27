#include "platform/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/testing/temp_dir.h"

namespace podrix::platform {
namespace {

using podrix::testing::ReadFile;
using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;
using podrix::testing::WriteFile;

class SecretTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
};

mode_t Mode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(SecretTest, RoundTripHidesTheSecret) {
    for (const std::string& secret : {std::string(), std::string("pw"), std::string("a=b,c\r\n"),
                                      std::string("\0\xff\xd5\xc5", 4), std::string(500, 'x')}) {
        std::optional<std::string> stored = ProtectSecret(secret);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(IsProtectedSecret(*stored));
        EXPECT_EQ(stored->find_first_of(",\r\n"), std::string::npos);
        if (secret.size() > 1) {
            EXPECT_EQ(stored->find(secret), std::string::npos);
        }
        EXPECT_EQ(UnprotectSecret(*stored), secret);
    }
    EXPECT_NE(ProtectSecret("pw"), ProtectSecret("pw")) << "a fresh nonce every time";
}

TEST_F(SecretTest, KeyIsMadeOnceAndKeptPrivate) {
    ASSERT_TRUE(ProtectSecret("pw"));
    std::string key = SecretKeyPath();
    EXPECT_EQ(key, dir / "config/podrix/secret.key");
    EXPECT_EQ(Mode(key), 0600u);
    EXPECT_EQ(Mode(dir / "config/podrix"), 0700u);
    const std::string bytes = ReadFile(key);
    EXPECT_EQ(bytes.size(), 32u);
    ASSERT_TRUE(ProtectSecret("again"));
    EXPECT_EQ(ReadFile(key), bytes);
}

TEST_F(SecretTest, ConcurrentFirstUseAgreesOnOneKey) {
    std::vector<std::optional<std::string>> stored(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < stored.size(); ++i) {
        threads.emplace_back([&stored, i] { stored[i] = ProtectSecret("pw" + std::to_string(i)); });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < stored.size(); ++i) {
        ASSERT_TRUE(stored[i]);
        EXPECT_EQ(UnprotectSecret(*stored[i]), "pw" + std::to_string(i));
    }
    size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "config/podrix"))
        ++files;
    EXPECT_EQ(files, 1u) << "no temporary key file stays behind";
}

TEST_F(SecretTest, PlainValuesOfEarlierVersionsReadAsTheyStand) {
    for (const char* plain : {"", "secret", "pdxsec", "PDXSEC1:abc"}) {
        EXPECT_EQ(UnprotectSecret(plain), plain);
    }
    EXPECT_FALSE(std::filesystem::exists(SecretKeyPath())) << "reading plain values needs no key";
}

TEST_F(SecretTest, DamagedOrForeignValuesAreRefused) {
    std::string stored = *ProtectSecret("pw");
    std::string flipped = stored;
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    for (const std::string& bad :
         {flipped, stored.substr(0, stored.size() - 4), std::string(kProtectedSecretMarker),
          std::string(kProtectedSecretMarker) + "not base64!",
          std::string(kProtectedSecretMarker) + "AAAA"}) {
        EXPECT_EQ(UnprotectSecret(bad), std::nullopt) << bad;
    }
    TempDir other;
    ScopedEnv otherConfig("XDG_CONFIG_HOME", other.Path().c_str());
    EXPECT_EQ(UnprotectSecret(stored), std::nullopt) << "another user's key cannot open it";
}

TEST_F(SecretTest, KeyFileProblems) {
    ASSERT_TRUE(ProtectSecret("pw"));
    std::string key = SecretKeyPath();
    ::chmod(key.c_str(), 0644);
    std::string stored = *ProtectSecret("pw");
    EXPECT_EQ(Mode(key), 0600u) << "a widened mode is closed again";

    WriteFile(key, "short");
    EXPECT_EQ(ProtectSecret("pw"), std::nullopt);
    EXPECT_EQ(UnprotectSecret(stored), std::nullopt);
    EXPECT_EQ(ReadFile(key), "short") << "a broken key is never silently replaced";

    std::filesystem::remove(key);
    std::filesystem::create_symlink(dir / "elsewhere", key);
    EXPECT_EQ(ProtectSecret("pw"), std::nullopt) << "a symbolic link is not followed";

    ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_EQ(SecretKeyPath(), "");
    EXPECT_EQ(ProtectSecret("pw"), std::nullopt);
}

}  // namespace
}  // namespace podrix::platform
