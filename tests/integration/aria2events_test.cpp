// aria2's notifications over WebSocket against a real aria2c on loopback: the gids of
// started, paused and failed downloads arrive; a connection gap makes the next take
// incomplete; a port that another process holds is never connected to.
#include "aria2/aria2client.h"
#include "aria2/aria2eventlistener.h"
#include "common/settings/runtime.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace aria2test;

namespace {

using Aria2Events = LoopbackAria2Test;

} // namespace

TEST_F(Aria2Events, NotificationsNameTheDownloadsThatChanged)
{
    Aria2EventListener listener;
    QStringList heard;
    QObject::connect(&listener, &Aria2EventListener::downloadEvent, &listener,
                     [&](const QString &method, const QString &) { heard << method; });
    listener.follow(quint32(pid), quint16(rt.livePort.load()));
    ASSERT_TRUE(testenv::pumpUntil([&] { return listener.isConnected(); }));
    // The first take follows a time without connection: look at everything once.
    EXPECT_FALSE(listener.takeChanges().complete);

    const QString gid = addFailing();
    ASSERT_TRUE(testenv::pumpUntil([&] { return heard.contains("aria2.onDownloadError"); }));
    EXPECT_TRUE(heard.contains("aria2.onDownloadStart"));
    const Aria2EventListener::Changes changes = listener.takeChanges();
    EXPECT_TRUE(changes.complete);
    EXPECT_EQ(changes.gids, QSet<QString>{gid});
    EXPECT_TRUE(listener.takeChanges().gids.isEmpty());

    // The connection drops and comes back: what happened meanwhile may be missed.
    listener.follow(0, 0);
    const QString missed = addFailing();
    listener.follow(quint32(pid), quint16(rt.livePort.load()));
    ASSERT_TRUE(testenv::pumpUntil([&] { return listener.isConnected(); }));
    const Aria2EventListener::Changes afterGap = listener.takeChanges();
    EXPECT_FALSE(afterGap.complete);
    EXPECT_FALSE(afterGap.gids.contains(missed));
}

TEST_F(Aria2Events, APortHeldByAnotherProcessIsNeverConnectedTo)
{
    // Our aria2c's pid, but a port that another process serves.
    const quint16 port = testenv::freePort();
    PortSquatter squatter(port);
    ASSERT_TRUE(squatter.ok());
    Aria2EventListener listener;
    listener.follow(quint32(pid), port);
    testenv::pumpUntil([] { return false; }, 1500);
    EXPECT_FALSE(listener.isConnected());
    EXPECT_EQ(squatter.acceptArrived(), 0);
    EXPECT_FALSE(listener.takeChanges().complete);
}
