// The desktop services behind the widget: the tray icon's clicks on both
// kinds of tray and while disabled, the wake watcher fed by a stand-in
// logind on the private session bus this test runs in, the notification
// body for servers that read markup, and the scrolling menu style.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QScreen>
#include <QMenu>
#include <QStyleHints>
#include <QTest>
#include <QWidget>

#include "desktop/cool_tray_icon.h"
#include "desktop/desktop_notifier.h"
#include "desktop/menu_style.h"
#include "desktop/wake_watcher.h"
#include "platform/route_watch.h"
#include "desktop/keyring.h"
#include "desktop/session_bus.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace moltbell {
namespace {

struct TrayFixture {
    QWidget window;
    QMenu menu;
    QAction* check = menu.addAction("Check Email");
    QAction* config = menu.addAction("Config");
    QAction* exit = menu.addAction("Exit");
    TCoolTrayIcon tray{&window};
    int clicks = 0;
    int checks = 0;

    TrayFixture() {
        menu.setDefaultAction(check);
        config->setEnabled(false);  // as during a check
        tray.SetPopupMenu(&menu);
        tray.OnClick = [this] { ++clicks; };
        QObject::connect(check, &QAction::triggered, [this] { ++checks; });
    }
};

// A D-Bus tray reports every click as an activation (Trigger): two within
// the double-click interval are a double-click; the X11 tray reports the
// second press as DoubleClick itself. Either way the first click happens
// once and the default item runs once.
TEST(TrayIcon, TwoActivationsWithinTheIntervalAreADoubleClick) {
    struct Case {
        const char* tray;
        QSystemTrayIcon::ActivationReason second;
        int pauseMs;
        int clicks;
        int checks;
    } cases[] = {
        {"D-Bus, quick", QSystemTrayIcon::Trigger, 0, 1, 1},
        {"X11", QSystemTrayIcon::DoubleClick, 0, 1, 1},
        {"D-Bus, slow", QSystemTrayIcon::Trigger, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 150, 2, 0},
    };
    for (const Case& c : cases) {
        TrayFixture f;
        f.tray.Activated(QSystemTrayIcon::Trigger);
        if (c.pauseMs > 0) QTest::qWait(c.pauseMs);
        f.tray.Activated(c.second);
        EXPECT_EQ(f.clicks, c.clicks) << c.tray;
        EXPECT_EQ(f.checks, c.checks) << c.tray;
        if (c.checks == 0) continue;
        // A third quick activation starts a new click, not a second double-click.
        f.tray.Activated(QSystemTrayIcon::Trigger);
        EXPECT_EQ(f.clicks, c.clicks + 1) << c.tray;
        EXPECT_EQ(f.checks, c.checks) << c.tray;
    }
}

// While disabled (the dialog is open) the icon ignores clicks, and every
// item of its menu is greyed out, so a D-Bus tray's exported copy of the
// menu runs nothing either; enabling restores exactly what was enabled.
TEST(TrayIcon, ADisabledIconIgnoresClicksAndItsMenu) {
    TrayFixture f;
    f.tray.SetEnabled(false);
    f.tray.Activated(QSystemTrayIcon::Trigger);
    f.tray.Activated(QSystemTrayIcon::Trigger);
    f.tray.Activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(f.clicks, 0);
    EXPECT_EQ(f.checks, 0);
    for (QAction* item : f.menu.actions()) EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
    f.check->trigger();  // what an exported menu's "clicked" event does
    EXPECT_EQ(f.checks, 0);
    f.tray.SetEnabled(true);
    EXPECT_TRUE(f.check->isEnabled());
    EXPECT_FALSE(f.config->isEnabled()) << "disabled before, disabled after";
    EXPECT_TRUE(f.exit->isEnabled());
    f.tray.Activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(f.clicks, 1);
}

// A stand-in logind: a second connection owns "org.freedesktop.login1" on
// the private bus and sends PrepareForSleep as logind does.
TEST(WakeWatcher, ResumeFromLogindRaisesOnWake) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "no session bus: run under dbus-run-session";
    QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "standin-logind");
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
    QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "impostor");

    TWakeWatcher watcher(bus, false);
    int wakes = 0;
    watcher.OnWake = [&] { ++wakes; };
    auto send = [](QDBusConnection& from, bool goingToSleep) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                         "PrepareForSleep");
        signal << goingToSleep;
        from.send(signal);
    };
    auto settle = [&](int want) {
        QElapsedTimer clock;
        clock.start();
        while (wakes < want && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(200);
    };
    send(logind, true);
    QTest::qWait(500);
    EXPECT_EQ(wakes, 0) << "going to sleep is no wake";
    send(logind, false);
    settle(1);
    EXPECT_EQ(wakes, 1);
    send(impostor, false);  // not from the name's owner
    QTest::qWait(500);
    EXPECT_EQ(wakes, 1);
    QDBusConnection::disconnectFromBus("standin-logind");
    QDBusConnection::disconnectFromBus("impostor");
}

TEST(WakeWatcher, TheNetworkComingBackRaisesOnWake) {
    TWakeWatcher watcher(QDBusConnection(QString()), false);
    int wakes = 0;
    watcher.OnWake = [&] { ++wakes; };
    // Unknown at first: the first answer is no return, whatever it is.
    const struct {
        bool online;
        int wakes;
    } steps[] = {{true, 0}, {false, 0}, {true, 1}, {true, 1}, {false, 1}, {false, 1}, {true, 2}};
    for (const auto& step : steps) {
        watcher.HandleNetwork(step.online);
        EXPECT_EQ(wakes, step.wakes) << step.online;
    }
}

// Routing tables as the kernel writes them in /proc/net.
TEST(RouteWatch, ADefaultRouteThatIsUpAndLeadsOutMeansOnline) {
    const std::string ipv4Header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string ipv4Default = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    const std::string ipv4Subnet = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    const std::string ipv4DefaultDown = "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
    const std::string zero = "00000000000000000000000000000000";
    const std::string ipv6Default = zero + " 00 " + zero + " 00 fd000000000000000000000000000001 00000400 00000002 "
                                    "00000000 00000003     eth0\n";
    const std::string ipv6Unreachable = zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 "
                                        "00200200       lo\n";
    const std::string ipv6Link = "fe800000000000000000000000000000 40 " + zero + " 00 " + zero +
                                 " 00000100 00000002 00000000 00000001     eth0\n";
    const struct {
        std::string ipv4, ipv6;
        bool online;
    } cases[] = {
        {ipv4Header + ipv4Subnet + ipv4Default, ipv6Link, true},
        {ipv4Header + ipv4Subnet, ipv6Link + ipv6Unreachable, false},
        {ipv4Header + ipv4DefaultDown, "", false},
        {ipv4Header, ipv6Link + ipv6Default, true},
        {"", "", false},
        {ipv4Header + "eth0\t00000000\n", "garbage\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HasDefaultRoute(c.ipv4, c.ipv6), c.online) << c.ipv4 << c.ipv6;
}

// Without an announced session bus nothing may ask libdbus for one: it
// would try to start a bus of its own.
TEST(SessionBus, OnlyAnAnnouncedBusIsUsed) {
    test::TempDir run;
    const std::string runPath = run.path().string();
    const std::string busPath = runPath + "/bus";
    {
        test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", runPath.c_str());
        EXPECT_FALSE(SessionBusAnnounced());
        run.write("bus", "not a socket");
        EXPECT_FALSE(SessionBusAnnounced());
        std::filesystem::remove(busPath);
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address_{};
        address_.sun_family = AF_UNIX;
        std::snprintf(address_.sun_path, sizeof address_.sun_path, "%s", busPath.c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address_), sizeof address_), 0);
        EXPECT_TRUE(SessionBusAnnounced()) << "the bus in the runtime folder, as libdbus finds it";
        close(listener);
    }
    {
        test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere");
        EXPECT_TRUE(SessionBusAnnounced());
    }
    {
        test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
        EXPECT_FALSE(SessionBusAnnounced());
        DisableAbsentSessionBus();
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
        EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
        EXPECT_TRUE(SessionBusDisabledHere());
        EXPECT_FALSE(SessionBusAnnounced());
        // Nothing is asked: no connection, no notification, no keyring.
        TDBusNotifier notifier;
        notifier.Notify(NotificationKind::NewMail, "3 new messages", "body");
        TDesktopKeyring keyring;
        std::string password;
        EXPECT_EQ(keyring.Read("alice@host:110", password), KeyringRead::Unavailable);
        EXPECT_FALSE(keyring.Write("alice@host:110", "pw"));
    }
}

TEST(Notifications, BodyIsEscapedOnlyForServersThatReadMarkup) {
    const QString body = "Q&A <b>now</b>\nnext";
    EXPECT_EQ(NotificationBody(body, true), "Q&amp;A &lt;b&gt;now&lt;/b&gt;\nnext");
    EXPECT_EQ(NotificationBody(body, false), body);
    // Without a bus nothing is sent and nothing breaks.
    TDBusNotifier nowhere{QDBusConnection(QString())};
    nowhere.Notify(NotificationKind::NewMail, "3 new messages", body);
}

TEST(MenuStyle, LongMenusScrollInsteadOfSpreadingInColumns) {
    TScrollingMenuStyle style;
    QMenu menu;
    menu.setStyle(&style);
    EXPECT_EQ(menu.style()->styleHint(QStyle::SH_Menu_Scrollable, nullptr, &menu), 1);
    for (int i = 0; i < 1000; ++i) menu.addAction(QString("%1: subject").arg(i + 1, 3, 10, QLatin1Char('0')));
    menu.popup(QPoint(0, 0));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(menu.height(), screen.height());
    EXPECT_LT(menu.width(), 2 * QFontMetrics(menu.font()).horizontalAdvance("0000: subject") + 100)
        << "one column";
    menu.hide();
}

}  // namespace
}  // namespace moltbell
