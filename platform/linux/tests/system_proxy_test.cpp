#include "platform/system_proxy.h"

#include <gtest/gtest.h>

#include "foundation/testing/temp_dir.h"

namespace podrix::platform {
namespace {

using podrix::testing::ScopedEnv;

TEST(SystemProxyTest, ParsesTheCommonForms) {
    struct Case {
        const char* value;
        bool enabled;
        const char* server;
        const char* user;
        const char* password;
    } cases[] = {
        {"http://proxy.example.org:3128/", true, "proxy.example.org:3128", "", ""},
        {"proxy.example.org:8080", true, "proxy.example.org:8080", "", ""},
        {"  http://10.0.0.1:8080  ", true, "10.0.0.1:8080", "", ""},
        {"http://walker:s%40cret@proxy:3128", true, "proxy:3128", "walker", "s@cret"},
        {"http://walker@proxy:3128", true, "proxy:3128", "walker", ""},
        {"http://[::1]:3128", true, "[::1]:3128", "", ""},
        {"http://proxy.example.org", true, "proxy.example.org", "", ""},  // no port: caller decides
        {"", false, "", "", ""},
        {"http://", false, "", "", ""},
        {"http://user:pw@/", false, "", "", ""},
        {"http://[::1", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SystemProxy p = ParseProxySetting(c.value);
        EXPECT_EQ(p.enabled, c.enabled) << c.value;
        EXPECT_EQ(p.server, c.server) << c.value;
        EXPECT_EQ(p.user, c.user) << c.value;
        EXPECT_EQ(p.password, c.password) << c.value;
    }
}

TEST(SystemProxyTest, BypassList) {
    struct Case {
        const char* host;
        const char* list;
        bool bypass;
    } cases[] = {
        {"localhost", "localhost,127.0.0.1", true},
        {"127.0.0.1", "localhost, 127.0.0.1", true},
        {"api.example.org", ".example.org", true},
        {"api.example.org", "example.org", true},
        {"example.org", ".example.org", true},
        {"badexample.org", "example.org", false},
        {"API.Example.ORG", "example.org", true},
        {"service.example.org", "*", true},
        {"service.example.org", "", false},
        {"service.example.org", "other.org:8080,service.example.org:443", true},
        {"[::1]", "::1", true},
        {"::1", "[::1]", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BypassesProxy(c.host, c.list), c.bypass) << c.host << " / " << c.list;
    }
}

TEST(SystemProxyTest, ReadsTheEnvironment) {
    ScopedEnv a("http_proxy", nullptr), b("HTTP_PROXY", nullptr), c("https_proxy", nullptr),
        d("HTTPS_PROXY", nullptr), e("no_proxy", nullptr), f("NO_PROXY", nullptr);
    EXPECT_FALSE(QuerySystemProxy(false).enabled);

    {
        ScopedEnv upper("HTTP_PROXY", "http://upper:1");
        EXPECT_EQ(QuerySystemProxy(false).server, "upper:1");
        ScopedEnv lower("http_proxy", "http://lower:2");
        ScopedEnv bypass("NO_PROXY", "localhost");
        SystemProxy p = QuerySystemProxy(false);
        EXPECT_EQ(p.server, "lower:2");  // lower case wins, as in curl
        EXPECT_EQ(p.bypass, "localhost");
        // TLS traffic falls back to the one proxy when no https_proxy is set ...
        EXPECT_EQ(QuerySystemProxy(true).server, "lower:2");
        // ... and uses its own when there is one.
        ScopedEnv secure("https_proxy", "secure:3");
        EXPECT_EQ(QuerySystemProxy(true).server, "secure:3");
        EXPECT_EQ(QuerySystemProxy(false).server, "lower:2");
    }
}

}  // namespace
}  // namespace podrix::platform
