/*
 * Drives VeltorSocket against real loopback peers and watches its signals with QSignalSpy. The
 * tests fix when each signal may fire. Errors from a failed Open arrive only later, through the
 * event loop. A peer closing yields disconnected. Close on a live connection emits disconnected at
 * once, while Close on a pending attempt emits nothing. Writable fires only while it is watched.
 * EventuallyWithEvents keeps events running until its condition holds, so signals the socket
 * queues get delivered.
 */
#include "platform/VeltorSocket.h"

#include "support/Ports.h"
#include "support/Waiting.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmar {
namespace {

using namespace std::chrono_literals;
using test::EventuallyWithEvents;

TEST(VeltorSocket, FailedAttemptsAreReportedLaterAsErrors) {
    VeltorSocket socket;
    QSignalSpy errors(&socket, &VeltorSocket::error);
    QSignalSpy connects(&socket, &VeltorSocket::connected);
    QSignalSpy disconnects(&socket, &VeltorSocket::disconnected);

    // FreePort gives a port with no listener, so the loopback connect is refused and ECONNREFUSED
    // arrives as the error's first argument.
    socket.Open("127.0.0.1", test::FreePort());
    // Opened holds from Open until the attempt ends, whereas Active holds only once the connection
    // is made.
    EXPECT_TRUE(socket.Opened());
    EXPECT_FALSE(socket.Active());
    EXPECT_EQ(errors.count(), 0); // never from inside Open
    ASSERT_TRUE(EventuallyWithEvents([&] { return errors.count() == 1; }));
    EXPECT_EQ(errors.at(0).at(0).toInt(), ECONNREFUSED);
    EXPECT_FALSE(socket.Opened());

    // A malformed address is not thrown either: it surfaces later as EINVAL through the same error
    // signal.
    socket.Open("1.2.3", 80); // not a numeric address
    EXPECT_EQ(errors.count(), 1);
    ASSERT_TRUE(EventuallyWithEvents([&] { return errors.count() == 2; }));
    EXPECT_EQ(errors.at(1).at(0).toInt(), EINVAL);
    EXPECT_FALSE(socket.Opened());
    EXPECT_EQ(connects.count(), 0);
    EXPECT_EQ(disconnects.count(), 0);
    EXPECT_EQ(socket.Send("x").kind, SendResult::Kind::NotConnected);
}

TEST(VeltorSocket, ConnectsReadsAndReportsThePeerClosing) {
    test::Listener listener;
    VeltorSocket socket;
    QSignalSpy connects(&socket, &VeltorSocket::connected);
    QSignalSpy reads(&socket, &VeltorSocket::readyRead);
    QSignalSpy disconnects(&socket, &VeltorSocket::disconnected);
    socket.Open("127.0.0.1", listener.Port());
    // A second Open while one attempt is opened throws std::logic_error rather than replacing the
    // attempt.
    EXPECT_THROW(socket.Open("127.0.0.1", listener.Port()), std::logic_error);
    ASSERT_TRUE(EventuallyWithEvents([&] { return connects.count() == 1; }));
    EXPECT_TRUE(socket.Active());
    // The connection completes into the listen backlog, so connected is seen before the test
    // accepts it.
    const int peer = listener.Accept(5s);
    ASSERT_GE(peer, 0);

    ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
    // The three bytes may come in more than one readyRead, hence the check for at least one.
    ASSERT_TRUE(EventuallyWithEvents([&] { return reads.count() >= 1; }));
    EXPECT_EQ(socket.BytesAvailable(), 3u);
    // Receive(10) asks for more than is buffered and returns only the three bytes available.
    EXPECT_EQ(socket.Receive(10), Bytes("abc"));

    const SendResult sent = socket.Send("hello");
    EXPECT_EQ(sent.kind, SendResult::Kind::Accepted);
    EXPECT_EQ(sent.accepted, 5u);
    char got[8] = {};
    // Accepted with a count of 5 means every byte reached the kernel, so one recv on the peer gets
    // all five.
    EXPECT_EQ(::recv(peer, got, sizeof got, 0), 5);

    ::close(peer);
    ASSERT_TRUE(EventuallyWithEvents([&] { return disconnects.count() == 1; }));
    EXPECT_FALSE(socket.Active());
    EXPECT_FALSE(socket.Opened());
    // After the peer closed, Send reports NotConnected, not an error.
    EXPECT_EQ(socket.Send("x").kind, SendResult::Kind::NotConnected);
}

TEST(VeltorSocket, CloseEndsAConnectionAtOnceAndAnAttemptSilently) {
    test::Listener listener;
    VeltorSocket socket;
    QSignalSpy connects(&socket, &VeltorSocket::connected);
    QSignalSpy disconnects(&socket, &VeltorSocket::disconnected);
    QSignalSpy errors(&socket, &VeltorSocket::error);

    socket.Open("127.0.0.1", listener.Port());
    socket.Close(); // an attempt: no event, now or later
    // Events run for 50 ms, so a late connected or error from the cancelled attempt would be
    // counted.
    QTest::qWait(50);
    EXPECT_EQ(connects.count() + disconnects.count() + errors.count(), 0);

    socket.Open("127.0.0.1", listener.Port());
    ASSERT_TRUE(EventuallyWithEvents([&] { return connects.count() == 1; }));
    socket.Close();
    // The count is checked before any events run, so the signal must come synchronously from
    // Close.
    EXPECT_EQ(disconnects.count(), 1); // from inside Close
    // Closing an already closed socket emits no second disconnected.
    socket.Close();
    EXPECT_EQ(disconnects.count(), 1);
    // With no connection, WaitWritable returns false even for a short wait.
    EXPECT_FALSE(socket.WaitWritable(1ms));
}

TEST(VeltorSocket, ReportsRoomForWritesWhileWatchedAndEachConnectionStartsUnwatched) {
    test::Listener listener;
    VeltorSocket socket;
    QSignalSpy connects(&socket, &VeltorSocket::connected);
    QSignalSpy writable(&socket, &VeltorSocket::writable);
    socket.Open("127.0.0.1", listener.Port());
    ASSERT_TRUE(EventuallyWithEvents([&] { return connects.count() == 1; }));
    // Events run for 20 ms, and a fresh connection must not report writable while it is unwatched.
    QTest::qWait(20);
    EXPECT_EQ(writable.count(), 0);

    socket.WatchWritable(true);
    ASSERT_TRUE(EventuallyWithEvents([&] { return writable.count() >= 1; }));
    socket.WatchWritable(false);
    // Any writable already queued before the watch ended is delivered here, so the count taken
    // next is settled.
    QCoreApplication::processEvents();
    const auto seen = writable.count();
    QTest::qWait(20);
    EXPECT_EQ(writable.count(), seen);

    // Watched when the connection ended: the next one starts unwatched.
    socket.WatchWritable(true);
    // Close ends the watched connection; the next Open must not inherit the watch.
    socket.Close();
    socket.Open("127.0.0.1", listener.Port());
    ASSERT_TRUE(EventuallyWithEvents([&] { return connects.count() == 2; }));
    const auto before = writable.count();
    QTest::qWait(20);
    EXPECT_EQ(writable.count(), before);
}

} // namespace
} // namespace pellmar
