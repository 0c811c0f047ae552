// The program's window on a real X server (Xvfb), under Debian's window
// managers and under none, measured from outside with xwininfo and xprop as
// a user's own tools see it.
#include "process.h"
#include "programrun.h"
#include "qt_printers.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

using namespace zelvitor;

namespace {

// One window's placement parsed from xwininfo. A field that xwininfo did not print stays 0.
struct Geometry {
    // As xwininfo gives them: the outer corner, border included, and the
    // size inside the border.
    int x = 0, y = 0, width = 0, height = 0, border = 0;
    // Only filled in from the map state; equality ignores it, so a window compares equal whether
    // it is mapped or not.
    bool viewable = false;
    // The centre of the outer box: width plus a border on each side. For example, 225 wide with
    // border 0 at x 527 gives 639.5.
    double centreX() const { return x + (width + 2 * border) / 2.0; }
    double centreY() const { return y + (height + 2 * border) / 2.0; }
    friend bool operator==(const Geometry& a, const Geometry& b)
    {
        // Compares placement and size only, so a frame that has not moved or resized between two
        // reads counts as settled.
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.border == b.border;
    }
    friend void PrintTo(const Geometry& g, std::ostream* os)
    {
        *os << g.width << 'x' << g.height << '+' << g.x << '+' << g.y << " border " << g.border << ", centre ("
            << g.centreX() << ", " << g.centreY() << ')';
    }
};

// The same size is passed to startXvfb, so centred() measures against the real screen; the test
// asserts it from xwininfo -root.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
// Allows half-pixel centres. For example, a 225-pixel window on a 1280 screen cannot sit at
// exactly 640, and 639.5 or 640.5 both pass.
constexpr double kTolerance = 1.0;

bool centred(const Geometry& g)
{
    return std::abs(g.centreX() - kScreenWidth / 2.0) <= kTolerance
        && std::abs(g.centreY() - kScreenHeight / 2.0) <= kTolerance;
}

class XServer : public testing::Test {
protected:
    // GTEST_SKIP in SetUp skips the test body, so a machine without these tools reports skipped
    // instead of failed.
    void SetUp() override
    {
        QStringList missing;
        for (const char* tool : {"Xvfb", "xwininfo", "xprop"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                missing << QLatin1String(tool);
        if (!missing.isEmpty())
            GTEST_SKIP() << "needs " << missing.join(QStringLiteral(", ")).toStdString()
                         << " (Debian packages xvfb and x11-utils; scripts/setup.sh installs them)";

        QString error;
        // On failure the display is empty and error says why; the ASSERT then ends SetUp before
        // env is built.
        const QString display = testsupport::startXvfb(xvfb, {kScreenWidth, kScreenHeight}, &error);
        ASSERT_FALSE(display.isEmpty()) << error.toStdString();
        env = QProcessEnvironment::systemEnvironment();
        // Child processes inherit env. Dropping these two and setting DISPLAY makes the program
        // and the X tools reach this Xvfb instead of whatever platform the test run was given.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("DISPLAY"), display);
    }

    void TearDown() override
    {
        // Clients end before the server: the program first, then the manager, and the X server
        // last, so neither client loses its display while still running.
        program.end();
        testsupport::endGently(manager);
        testsupport::endGently(xvfb);
    }

    // Starts a window manager and waits until it has taken the screen. It
    // keeps its settings in a folder of the test's, not the user's.
    void startManager(const QString& name)
    {
        // GTEST_SKIP here only returns from this helper, so each caller must check IsSkipped()
        // afterwards.
        if (QStandardPaths::findExecutable(name).isEmpty())
            GTEST_SKIP() << "needs " << name.toStdString() << " (scripts/setup.sh installs it)";
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment managerEnv = env;
        // HOME points at the test's own temporary folder, so the manager reads and writes no
        // settings of the user's.
        managerEnv.insert(QStringLiteral("HOME"), home.path());
        // A client that comes and goes can make a first connection fail:
        // a few tries.
        for (int attempt = 1;; ++attempt) {
            manager.setProcessEnvironment(managerEnv);
            manager.start(name, {});
            ASSERT_TRUE(manager.waitForStarted(5000));
            // Succeeds as soon as the root window names a supporting window (the manager is up) or
            // as soon as the manager has exited; 20 s without either is a fatal failure.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return run(QStringLiteral("xprop"),
                               {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                               .contains(QStringLiteral("window id # 0x"))
                        || manager.state() == QProcess::NotRunning;
                },
                20000));
            if (manager.state() == QProcess::Running)
                return;
            const QByteArray said = manager.readAllStandardError();
            // Passes on the first and second attempts and fails on the third, so the manager is
            // started at most three times; its stderr goes into the message.
            ASSERT_LT(attempt, 3) << name.toStdString() << " ended with status " << manager.exitCode() << ": "
                                  << said.toStdString();
        }
    }

    void startProgram()
    {
        // The environment must be set before start, so the program sees this Xvfb's DISPLAY.
        program.program.setProcessEnvironment(env);
        program.start({});
    }

    QString run(const QString& tool, const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(tool, args);
        // A tool that hangs for 10 s is ended and gives empty output; parsers then find no fields
        // and read zeros or empty ids.
        if (!p.waitForFinished(10000)) {
            testsupport::endGently(p);
            return {};
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

    Geometry geometry(const QString& window)
    {
        return parseGeometry(run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}));
    }
    Geometry screen() { return parseGeometry(run(QStringLiteral("xwininfo"), {QStringLiteral("-root")})); }

    static Geometry parseGeometry(const QString& out)
    {
        const auto field = [&](const char* label) {
            // The number may be negative, since a window can sit partly off the screen's top or
            // left. Only the first match is used, and no match gives an empty capture, which
            // toInt() turns into 0.
            const QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(label)));
            return re.match(out).captured(1).toInt();
        };
        Geometry g;
        g.x = field("Absolute upper-left X");
        g.y = field("Absolute upper-left Y");
        g.width = field("Width");
        g.height = field("Height");
        g.border = field("Border width");
        g.viewable = out.contains(QStringLiteral("Map State: IsViewable"));
        return g;
    }

    // The window that holds the form: the top-level window named "Zelvitor"
    // that has a class (Qt's group leader has the same name and none).
    QString formWindow()
    {
        const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        // Requires a quoted class in parentheses after the name, which leaves out the classless
        // window of the same name. The first match wins, and no match gives an empty id.
        const QRegularExpression form(QStringLiteral("(0x[0-9a-f]+) \"Zelvitor\": \\(\"[^\"]+\""));
        return form.match(tree).captured(1);
    }

    // The outermost window around `window` below the root: the window
    // manager's frame, or the window itself where there is none. (xwininfo's
    // -frame only matters when a window is picked with the mouse.)
    QString outermost(const QString& window)
    {
        QString w = window;
        // Walks up parents until the parent is the root or cannot be read; ten steps bound the
        // walk, and the last window reached is returned.
        for (int depth = 0; depth < 10; ++depth) {
            const QString out
                = run(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), w});
            const QString parent
                = QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-f]+)")).match(out).captured(1);
            const QString root
                = QRegularExpression(QStringLiteral("Root window id: (0x[0-9a-f]+)")).match(out).captured(1);
            if (parent.isEmpty() || parent == root)
                return w;
            w = parent;
        }
        return w;
    }

    // Waits until the manager shows the form in its frame; the form's window
    // and the frame's.
    std::pair<QString, QString> framedForm()
    {
        QString client;
        QString frame;
        const bool shown = QTest::qWaitFor(
            [&] {
                // The client id is looked up once and reused, so later polls only wait for the
                // manager.
                if (client.isEmpty())
                    client = formWindow();
                // _NET_CLIENT_LIST lists the windows the manager has taken on; until the client is
                // in it, any parent found would not be the manager's frame.
                if (client.isEmpty()
                    || !run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")})
                            .contains(client))
                    return false;
                frame = outermost(client);
                return frame != client && geometry(frame).viewable;
            },
            20000);
        // A non-fatal failure, so the caller still gets the pair; an empty frame then stops the
        // caller at its own assertion. Both processes' stderr are added for diagnosis.
        if (!shown)
            ADD_FAILURE() << "the window manager did not show the window " << client.toStdString()
                          << " in a frame; program: " << program.errors().toStdString()
                          << "; manager: " << manager.readAllStandardError().toStdString();
        return {client, frame};
    }

    QString property(const QString& window, const char* name)
    {
        return run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QLatin1String(name)});
    }

    QProcess xvfb;
    QProcess manager;
    // ZELVITOR_BINARY is a build-time macro giving the program's path.
    testsupport::ProgramRun program {QStringLiteral(ZELVITOR_BINARY)};
    QProcessEnvironment env;
    QTemporaryDir home;
};

struct ManagerCase {
    const char* name;
    // Whether it tells the frame before the window is shown, when asked
    // (_NET_REQUEST_FRAME_EXTENTS); without, the window is centred again
    // once its frame is there.
    bool estimates;
    friend void PrintTo(const ManagerCase& c, std::ostream* os) { *os << c.name; }
};

class UnderWindowManager : public XServer, public testing::WithParamInterface<ManagerCase> { };

// The outer frame, title bar included, must be centred, not just the client window inside it.
TEST_P(UnderWindowManager, TheOuterFrameIsCentred)
{
    const ManagerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startManager(QLatin1String(c.name)));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const auto [client, frame] = framedForm();
    ASSERT_FALSE(frame.isEmpty());

    // Guards the centring maths: if the root size differs from the constants, centred() would
    // measure against the wrong screen.
    const Geometry whole = screen();
    ASSERT_EQ(whole.width, kScreenWidth);
    ASSERT_EQ(whole.height, kScreenHeight);
    const Geometry first = geometry(frame);
    const Geometry inner = geometry(client);
    // The frame must be larger than the client; otherwise there are no decorations and centring
    // the frame would prove nothing beyond the client.
    EXPECT_GT(first.width + 2 * first.border, inner.width) << "no frame to measure";
    EXPECT_GT(first.height + 2 * first.border, inner.height) << "no title bar to measure";
    // A manager that estimates must place the frame centred from the first map; for one that does
    // not, the window may be moved after mapping, so the test polls for up to 5 s.
    if (c.estimates)
        EXPECT_TRUE(centred(first)) << "at first sight: " << testing::PrintToString(first);
    else
        EXPECT_TRUE(QTest::qWaitFor([&] { return centred(geometry(frame)); }, 5000))
            << testing::PrintToString(geometry(frame));

    // And it stays there.
    const Geometry settled = geometry(frame);
    // A second look half a second later catches a manager or the program moving the window again
    // after it first looked centred.
    QTest::qWait(500);
    EXPECT_EQ(geometry(frame), settled);
    EXPECT_TRUE(centred(settled)) << testing::PrintToString(settled);
}

// openbox answers the frame-extents request and fluxbox does not, so both ways of reaching the
// centre are covered.
INSTANTIATE_TEST_SUITE_P(Managers, UnderWindowManager,
    testing::Values(ManagerCase {"openbox", true}, ManagerCase {"fluxbox", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XServer, WithoutAWindowManagerTheWindowIsCentredAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    QString window;
    Geometry g;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (window.isEmpty())
                window = formWindow();
            if (window.isEmpty())
                return false;
            g = geometry(window);
            return g.viewable;
        },
        20000))
        << program.errors().toStdString();
    // With no manager there is no frame, so the client window itself must be 225×78 and centred as
    // soon as it is viewable.
    EXPECT_EQ(g.width, 225);
    EXPECT_EQ(g.height, 78);
    EXPECT_TRUE(centred(g)) << testing::PrintToString(g);
}

// What the window asks of any window manager (Motif hints, which most read)
// and what openbox then allows: a title with the system menu, minimise and
// close, and no maximise on a window whose size is fixed.
TEST_F(XServer, TheFixedSizeWindowOffersNoMaximise)
{
    ASSERT_NO_FATAL_FAILURE(startManager(QStringLiteral("openbox")));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const auto [client, frame] = framedForm();
    ASSERT_FALSE(client.isEmpty());

    const QString motif = property(client, "_MOTIF_WM_HINTS");
    // The text after "=" split on commas; the first three fields are the flags, functions and
    // decorations words of the Motif hints.
    const QStringList fields = motif.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
    ASSERT_GE(fields.size(), 3) << motif.toStdString();
    const uint flags = fields[0].trimmed().toUInt(nullptr, 16);
    const uint functions = fields[1].trimmed().toUInt(nullptr, 16);
    const uint decorations = fields[2].trimmed().toUInt(nullptr, 16);
    // Motif hint bits. When the All bit is set, the other bits list what is removed instead of
    // what is offered, so the checks below require All to be clear.
    enum : uint { FunctionsGiven = 1, DecorationsGiven = 2 };
    enum : uint { FuncAll = 1, FuncMinimise = 8, FuncMaximise = 16, FuncClose = 32 };
    enum : uint { DecorAll = 1, DecorTitle = 8, DecorMenu = 16, DecorMinimise = 32, DecorMaximise = 64 };
    // Without both "given" flags a manager ignores the functions and decorations words, so the
    // checks after this would mean nothing.
    ASSERT_EQ(flags & (FunctionsGiven | DecorationsGiven), FunctionsGiven | DecorationsGiven) << motif.toStdString();
    EXPECT_EQ(functions & (FuncAll | FuncMaximise), 0u) << motif.toStdString();
    EXPECT_EQ(functions & (FuncMinimise | FuncClose), FuncMinimise | FuncClose) << motif.toStdString();
    EXPECT_EQ(decorations & (DecorAll | DecorMaximise), 0u) << motif.toStdString();
    EXPECT_EQ(decorations & (DecorTitle | DecorMenu | DecorMinimise), DecorTitle | DecorMenu | DecorMinimise)
        << motif.toStdString();

    // openbox's own verdict in the EWMH allowed actions: with no maximise offered, no maximise
    // action may appear, while minimise and close must.
    const QString allowed = property(client, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_FALSE(allowed.contains(QStringLiteral("MAXIMIZE"))) << allowed.toStdString();
    EXPECT_TRUE(allowed.contains(QStringLiteral("_NET_WM_ACTION_MINIMIZE"))) << allowed.toStdString();
    EXPECT_TRUE(allowed.contains(QStringLiteral("_NET_WM_ACTION_CLOSE"))) << allowed.toStdString();
}

} // namespace
