/*
 * Tests MessageWindow over real Unix sockets in a temporary XDG_RUNTIME_DIR. It covers posting
 * order, Send from another thread, a Send whose wait runs out, stale socket files, one live window
 * per caption, refused users, malformed bytes, and a handler that destroys its own window. The
 * fixture's handler records the messages, and the test thread runs the Qt loop through RunUntil
 * while peers write from it or from another thread.
 */
#include "platform/qt/message_window.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/testing/temp_dir.h"
#include "platform/linux/message_wire.h"
#include "platform/linux/socket_peer_window.h"
#include "platform/qt/testing/qt_test_support.h"

namespace podrix::platform {
namespace {

using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;

using podrix::testing::RunUntil;

// Writes raw bytes to the window's socket, as a broken or foreign client would.
void WriteRaw(const std::string& caption, const void* data, std::size_t size) {
    // Connects straight to the socket file, bypassing the peer window's encoding, and closes as
    // soon as every byte is sent.
    std::string path = wire::SocketPath(caption);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, data, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
    ::close(fd);
}

class MessageWindowTest : public ::testing::Test {
protected:
    MessageWindow::Handler Recorder() {
        return [this](const WindowMessage& m) {
            received.push_back(m);
            // The result shows the handler really ran: {1124, 1124, -48} gives 1124*2 - 48 = 2200,
            // which Send must return.
            return static_cast<std::int64_t>(m.wParam) * 2 + m.lParam;
        };
    }

    TempDir runtime;
    // Declared after runtime, so the variable names that folder for the whole test and is restored
    // when the fixture ends.
    ScopedEnv env{"XDG_RUNTIME_DIR", runtime.Path().c_str()};
    std::vector<WindowMessage> received;
};

TEST_F(MessageWindowTest, PostedMessagesArriveOnTheEventLoopInOrder) {
    MessageWindow reader(kReaderWindowCaption, Recorder());
    auto peer = OpenPeerWindow(kReaderWindowCaption);
    EXPECT_FALSE(peer->Exists());
    // Before Listen nothing answers under the caption, so Post fails and ProcessId is nullopt.
    EXPECT_FALSE(peer->Post({1139, 1139, 0}));

    EXPECT_EQ(peer->ProcessId(), std::nullopt);

    ASSERT_TRUE(reader.Listen());
    EXPECT_TRUE(peer->Exists());
    // The listener and the peer are in this same process, so the id is getpid().
    EXPECT_EQ(peer->ProcessId(), ::getpid());
    const std::vector<WindowMessage> sent{
        {1162, 1162, 0}, {1139, 1139, 0}, {1163, 7, -9}, {1139, 1139, 0}};
    for (const WindowMessage& m : sent) ASSERT_TRUE(peer->Post(m));
    // The loop has not run yet, so all four posts returned before any handler call.
    EXPECT_TRUE(received.empty()) << "posting must not wait for the handler";
    ASSERT_TRUE(RunUntil([&] { return received.size() == sent.size(); }));
    EXPECT_EQ(received, sent);
}

TEST_F(MessageWindowTest, SendReturnsTheHandlersResultToAnotherThread) {
    MessageWindow main(kMainWindowCaption, Recorder());
    ASSERT_TRUE(main.Listen());
    std::optional<std::int64_t> result;
    std::atomic<bool> done{false};
    // Send blocks this thread until the answer comes. The main thread must meanwhile run the loop
    // through RunUntil, or the handler never runs.
    std::thread notifier([&] {
        // Like the start-up notifier: a plain thread without an event loop of its own.
        result = OpenPeerWindow(kMainWindowCaption)->Send({1124, 1124, -48});
        done = true;
    });
    bool finished = RunUntil([&] { return done.load(); });
    // Joined whether or not RunUntil succeeded, so the thread never outlives the locals it
    // captures.
    notifier.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(result, 1124 * 2 - 48);
    EXPECT_EQ(received, (std::vector<WindowMessage>{{1124, 1124, -48}}));
}

TEST_F(MessageWindowTest, UnansweredSendEndsAfterItsWaitAndIsStillHandled) {
    MessageWindow reader(kReaderWindowCaption, Recorder());
    ASSERT_TRUE(reader.Listen());
    // The event loop of this thread is not running while it waits: no answer can come.
    SocketPeerWindow peer(kReaderWindowCaption, 50, ::geteuid());
    EXPECT_EQ(peer.Send({1139, 1139, 0}), std::nullopt);
    ASSERT_TRUE(
        RunUntil([&] { return received.size() == 1; }));  // answering a gone sender is harmless
    ASSERT_TRUE(peer.Post({1162, 1162, 0}));
    ASSERT_TRUE(RunUntil([&] { return received.size() == 2; }));
}

TEST_F(MessageWindowTest, OneLiveWindowPerCaptionAndStaleSocketsAreReplaced) {
    {
        // A socket file whose program crashed: bound, never cleaned up.
        std::string path = wire::SocketPath(kMainWindowCaption);
        // Bound but never listening, then closed: the file stays and connecting to it fails, so
        // the peer sees no window.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    auto peer = OpenPeerWindow(kMainWindowCaption);
    EXPECT_FALSE(peer->Exists());

    auto first = std::make_unique<MessageWindow>(kMainWindowCaption, Recorder());
    ASSERT_TRUE(first->Listen());
    MessageWindow second(kMainWindowCaption, [](const WindowMessage&) { return std::int64_t{0}; });
    // The first window still answers, so the second is refused as taken.
    EXPECT_FALSE(second.Listen());
    ASSERT_TRUE(peer->Post({1142, 1142, 0}));
    ASSERT_TRUE(RunUntil([&] { return received.size() == 1; }));

    // Destroying the first window removes its socket file, which lets the second one listen.
    first.reset();
    EXPECT_FALSE(peer->Exists());
    EXPECT_TRUE(second.Listen());
    EXPECT_TRUE(peer->Exists());
}

TEST_F(MessageWindowTest, PeersOfOtherUsersAndMalformedMessagesAreRefused) {
    MessageWindow reader(kReaderWindowCaption, Recorder());
    ASSERT_TRUE(reader.Listen());

    // A listener that is not of the expected user is no window for the sender.
    SocketPeerWindow wary(kReaderWindowCaption, 1000, ::geteuid() + 1);
    EXPECT_FALSE(wary.Exists());
    EXPECT_FALSE(wary.Post({1139, 1139, 0}));

    // The bytes after the text are zero-filled up to kRequestSize.
    const char garbage[wire::kRequestSize] = "GET / HTTP/1.0\r\n\r\n";
    WriteRaw(kReaderWindowCaption, garbage, sizeof garbage);
    wire::Request badKind = wire::EncodeRequest(wire::Kind::kPost, {1139, 1139, 0});
    // Alters byte 4 of an otherwise valid post request; this message must not reach the handler
    // either.
    badKind[4] = 9;
    WriteRaw(kReaderWindowCaption, badKind.data(), badKind.size());
    auto peer = OpenPeerWindow(kReaderWindowCaption);
    ASSERT_TRUE(peer->Post({1162, 1162, 0}));
    ASSERT_TRUE(RunUntil([&] { return !received.empty(); }));
    // Only the post from the well-formed peer is recorded; neither raw write produced a call.
    EXPECT_EQ(received, (std::vector<WindowMessage>{{1162, 1162, 0}}));

    // The sender's user is checked too; the refused sender gets no answer and nothing runs.
    reader.SetAcceptedUid(::geteuid() + 1);
    // Starts as a value, so the check below proves Send itself produced nullopt.
    std::optional<std::int64_t> result = 1;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        result = peer->Send({1139, 1139, 0});
        done = true;
    });
    bool finished = RunUntil([&] { return done.load(); });
    sender.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(MessageWindowTest, HandlerMayCloseItsOwnWindow) {
    std::unique_ptr<MessageWindow> window;
    int calls = 0;
    window = std::make_unique<MessageWindow>(kReaderWindowCaption, [&](const WindowMessage&) {
        ++calls;
        // Destroys the window from inside its handler; the second posted message must then never
        // be handled.
        window.reset();
        return std::int64_t{0};
    });
    ASSERT_TRUE(window->Listen());
    auto peer = OpenPeerWindow(kReaderWindowCaption);
    ASSERT_TRUE(peer->Post({1139, 1139, 0}));
    ASSERT_TRUE(peer->Post({1139, 1139, 0}));
    ASSERT_TRUE(RunUntil([&] { return window == nullptr; }));
    RunUntil([] { return false; }, 20);  // let queued deletions and notifications run
    // After the handler returns, the window sees m_alive has expired and touches nothing more, so
    // the second message never reaches the handler.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(peer->Exists());
}

}  // namespace
}  // namespace podrix::platform
