/*
 * Tests how the default and FTP browsers are found on a Linux desktop. The first test gives
 * desktop-entry text and Exec lines directly to DesktopEntryExec and ProgramOfExec. The fixture
 * builds a fake desktop in a temporary folder, with shell scripts standing in for xdg-settings and
 * xdg-mime that print the contents of the files http, ftp and html. PATH, XDG_DATA_HOME and
 * XDG_DATA_DIRS point only into that folder, so each test changes an answer by rewriting one file
 * and calling the lookup again.
 */
#include "platform/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "foundation/testing/temp_dir.h"

namespace podrix::platform {
namespace {

using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;
using podrix::testing::WriteFile;

TEST(BrowserTest, ExecLineOfTheDesktopEntryGroup) {
    // Only the Exec key of the [Desktop Entry] group counts. The action group's Exec, the
    // localized Exec[de] and a later duplicate Exec are all ignored. Spaces around '=' are
    // allowed, the \s escape becomes a space, and the trailing CR is removed.
    const std::string file =
        "[Desktop Action new-window]\n"
        "Exec=/usr/bin/other --new-window\n"
        "[Desktop Entry]\n"
        "Name=Firefox\n"
        "Exec[de]=/wrong\n"
        "Exec = /usr/lib/firefox-esr/firefox-esr\\s%u\r\n"
        "Exec=/second\n";
    EXPECT_EQ(DesktopEntryExec(file), "/usr/lib/firefox-esr/firefox-esr %u");
    EXPECT_EQ(DesktopEntryExec("[Desktop Entry]\nName=x\n"), "");
    EXPECT_EQ(DesktopEntryExec("Exec=/outside/any/group\n"), "");

    struct Case {
        const char* exec;
        const char* program;
    };
    // A quoted program path may contain spaces. A quoted path with nothing after it gives an empty
    // program, and so does an empty Exec line.
    const Case cases[] = {
        {"/usr/bin/firefox %u", "/usr/bin/firefox"},
        {"chromium\t--incognito %U", "chromium"},
        {R"("/opt/My Browser/browser" %u)", "/opt/My Browser/browser"},
        {R"("/opt/only/quoted")", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgramOfExec(c.exec), c.program) << c.exec;
}

// A desktop with fake xdg-settings / xdg-mime tools and .desktop files in temporary folders.
class BrowserLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.Path() / "bin");
        std::filesystem::create_directories(dir.Path() / "data/applications");
        // The script answers only these two argument lists and exits with status 1 for any other.
        WriteTool("xdg-settings",
                  "case \"$*\" in\n"
                  "  'get default-web-browser') cat '" +
                      dir / "http" +
                      "' ;;\n"
                      "  'get default-url-scheme-handler ftp') cat '" +
                      dir / "ftp" +
                      "' ;;\n"
                      "  *) exit 1 ;;\n"
                      "esac\n");
        WriteTool("xdg-mime",
                  "[ \"$*\" = 'query default text/html' ] && cat '" + dir / "html" + "'\n");
        // Empty scripts that only need to exist and be executable, so Exec programs can be
        // resolved to them.
        WriteTool("web-browser", "");
        WriteTool("ftp-client", "");
        // The answer files start empty, so each test begins with no default handler.
        WriteFile(dir / "http", "");
        WriteFile(dir / "ftp", "");
        WriteFile(dir / "html", "");
    }
    void WriteTool(const std::string& name, const std::string& body) {
        std::string path = dir / ("bin/" + name);
        WriteFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
    }
    void Desktop(const std::string& id, const std::string& exec) {
        WriteFile(dir / ("data/applications/" + id),
                  "[Desktop Entry]\nType=Application\nExec=" + exec + "\n");
    }

    TempDir dir;
    // Declared after dir because members are built in declaration order and these use its path.
    // /usr/bin and /bin stay on PATH so the scripts can run cat.
    ScopedEnv pathEnv{"PATH", (dir / "bin" + ":/usr/bin:/bin").c_str()};
    ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").c_str()};
    // Points the system data folders at a folder that does not exist, so only the .desktop files
    // written here can be found.
    ScopedEnv dataDirs{"XDG_DATA_DIRS", (dir / "none").c_str()};
};

TEST_F(BrowserLookupTest, DefaultBrowserFromTheWebHandlerThenFtpThenHtml) {
    const std::u16string web = Utf8ToWide(dir / "bin/web-browser");
    const std::u16string ftp = Utf8ToWide(dir / "bin/ftp-client");
    Desktop("web.desktop", "web-browser %u");  // found in PATH
    Desktop("ftp.desktop", "\"" + dir / "bin/ftp-client" + "\" %u");

    WriteFile(dir / "http", "web.desktop\n");
    WriteFile(dir / "ftp", "ftp.desktop\n");
    EXPECT_EQ(GetDefaultBrowser(), web);
    EXPECT_EQ(GetFtpBrowser(), ftp);

    // A blank web answer makes the lookup fall back to the ftp handler's browser. Once both are
    // empty, the text/html handler from xdg-mime decides.
    WriteFile(dir / "http", "\n");
    EXPECT_EQ(GetDefaultBrowser(), ftp);
    WriteFile(dir / "ftp", "");
    EXPECT_EQ(GetFtpBrowser(), u"");
    EXPECT_EQ(GetDefaultBrowser(), u"");
    WriteFile(dir / "html", "web.desktop");
    EXPECT_EQ(GetDefaultBrowser(), web);
}

TEST_F(BrowserLookupTest, UnusableAnswersGiveNoBrowser) {
    struct Case {
        const char* answer;
        std::string exec;
    };
    const Case cases[] = {
        {"../../etc/passwd.desktop", "web-browser"},             // not a desktop id
        {"gone.desktop", ""},                                    // no such file (none written)
        {"bad.desktop", "no-such-browser %u"},                   // program not found
        {"bad.desktop", "relative/web-browser %u"},              // relative path
        {"bad.desktop", "\"" + dir / "bin/web-browser" + "\""},  // quoted with nothing after it
    };
    for (const Case& c : cases) {
        // An empty exec writes no file, so gone.desktop never exists. The other cases rewrite
        // bad.desktop before the answer changes.
        if (!c.exec.empty()) Desktop("bad.desktop", c.exec);
        WriteFile(dir / "http", c.answer);
        EXPECT_EQ(GetDefaultBrowser(), u"") << c.answer << " " << c.exec;
    }
}

TEST_F(BrowserLookupTest, NoDesktopToolsMeansNoBrowser) {
    // A PATH of one empty folder hides both the fake tools and the system ones.
    ScopedEnv bare{"PATH", (dir / "none").c_str()};
    EXPECT_EQ(GetDefaultBrowser(), u"");
    EXPECT_EQ(GetFtpBrowser(), u"");
}

}  // namespace
}  // namespace podrix::platform
