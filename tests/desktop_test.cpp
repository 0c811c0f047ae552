// The program's window on a real X server, with and without Debian's openbox
// as window manager, measured from outside with xwininfo and xprop as a
// user's own tools see it.
#include "qt_printers.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace {

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0, border = 0;
    bool viewable = false;
    // The centre of the outer edge, border included.
    double centreX() const { return x - border + (width + 2 * border) / 2.0; }
    double centreY() const { return y - border + (height + 2 * border) / 2.0; }
    friend bool operator==(const Geometry& a, const Geometry& b)
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.border == b.border;
    }
    friend void PrintTo(const Geometry& g, std::ostream* os)
    {
        *os << g.width << 'x' << g.height << '+' << g.x << '+' << g.y << " border " << g.border << " centre ("
            << g.centreX() << ", " << g.centreY() << ')';
    }
};

// Ends a child process by its id: asked first, then killed.
void end(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

class XServer : public testing::Test {
protected:
    void SetUp() override
    {
        const QStringList tools {
            QStringLiteral("Xvfb"), QStringLiteral("openbox"), QStringLiteral("xwininfo"), QStringLiteral("xprop")};
        QStringList missing;
        for (const QString& tool : tools)
            if (QStandardPaths::findExecutable(tool).isEmpty())
                missing << tool;
        if (!missing.isEmpty())
            GTEST_SKIP() << "needs " << missing.join(QStringLiteral(", ")).toStdString()
                         << " (Debian packages xvfb, openbox, x11-utils; scripts/setup.sh installs them)";

        // Xvfb picks a free display itself and writes its number once it
        // accepts connections.
        xvfb.start(QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                QStringLiteral("-noreset")});
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        QByteArray number;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                number += xvfb.readAllStandardOutput();
                return number.contains('\n') || xvfb.state() == QProcess::NotRunning;
            },
            20000));
        ASSERT_TRUE(number.contains('\n')) << "Xvfb did not start: " << xvfb.readAllStandardError().toStdString();
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("DISPLAY"), display);
    }

    void TearDown() override
    {
        end(program);
        end(openbox);
        end(xvfb);
    }

    void startOpenbox()
    {
        // A client that comes and goes (another program's poll of its own
        // display, say) can make the first connection fail: a few tries.
        for (int attempt = 1;; ++attempt) {
            openbox.setProcessEnvironment(env);
            openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            ASSERT_TRUE(openbox.waitForStarted(5000));
            // Ready once it has taken the screen and says so on the root window.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return run(QStringLiteral("xprop"),
                               {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                               .contains(QStringLiteral("window id # 0x"))
                        || openbox.state() == QProcess::NotRunning;
                },
                20000));
            if (openbox.state() == QProcess::Running)
                return;
            const QByteArray said = openbox.readAllStandardError();
            ASSERT_LT(attempt, 3) << "openbox ended with status " << openbox.exitCode() << ": " << said.toStdString();
        }
    }

    void startProgram()
    {
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(ZELVITOR_BINARY), {});
        ASSERT_TRUE(program.waitForStarted(5000));
    }

    QString run(const QString& tool, const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(tool, args);
        if (!p.waitForFinished(10000)) {
            end(p);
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
        const QRegularExpression form(QStringLiteral("(0x[0-9a-f]+) \"Zelvitor\": \\(\"[^\"]+\""));
        return form.match(tree).captured(1);
    }

    // The outermost window around `window` below the root: the window
    // manager's frame, or the window itself where there is none. (xwininfo's
    // -frame only matters when a window is picked with the mouse.)
    QString outermost(const QString& window)
    {
        QString w = window;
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

    QString property(const QString& window, const char* name)
    {
        return run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QLatin1String(name)});
    }

    QProcess xvfb;
    QProcess openbox;
    QProcess program;
    QString display;
    QProcessEnvironment env;
};

constexpr double kTolerance = 1.0;

TEST_F(XServer, UnderOpenboxTheOuterFrameIsCentredFromTheFirstSight)
{
    ASSERT_NO_FATAL_FAILURE(startOpenbox());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // The first moment the manager shows the window in its frame.
    QString client;
    QString frame;
    Geometry first;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (client.isEmpty())
                client = formWindow();
            if (client.isEmpty()
                || !run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")})
                        .contains(client))
                return false;
            frame = outermost(client);
            first = geometry(frame);

            return frame != client && first.viewable;
        },
        20000))
        << "openbox did not show the window " << client.toStdString() << " in a frame (" << frame.toStdString()
        << "); program: " << program.readAllStandardError().toStdString()
        << "; openbox: " << openbox.readAllStandardError().toStdString();

    const Geometry whole = screen();
    ASSERT_EQ(whole.width, 1280);
    ASSERT_EQ(whole.height, 1024);
    const Geometry inner = geometry(client);
    EXPECT_GT(first.width, inner.width) << "no frame to measure";
    EXPECT_GT(first.height, inner.height) << "no title bar to measure";
    EXPECT_LE(std::abs(first.centreX() - whole.width / 2.0), kTolerance) << testing::PrintToString(first);
    EXPECT_LE(std::abs(first.centreY() - whole.height / 2.0), kTolerance) << testing::PrintToString(first);

    // And it stays there: no second move once shown.
    QTest::qWait(500);
    EXPECT_EQ(geometry(frame), first);
}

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
        << program.readAllStandardError().toStdString();
    const Geometry whole = screen();
    EXPECT_EQ(g.width, 225);
    EXPECT_EQ(g.height, 78);
    EXPECT_LE(std::abs(g.centreX() - whole.width / 2.0), kTolerance) << testing::PrintToString(g);
    EXPECT_LE(std::abs(g.centreY() - whole.height / 2.0), kTolerance) << testing::PrintToString(g);
}

// What the window asks of any window manager (Motif hints, which most read)
// and what openbox then allows: a title with the system menu, minimise and
// close, and no maximise on a window whose size is fixed.
TEST_F(XServer, TheFixedSizeWindowOffersNoMaximise)
{
    ASSERT_NO_FATAL_FAILURE(startOpenbox());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    QString client;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (client.isEmpty())
                client = formWindow();
            return !client.isEmpty()
                && property(client, "_NET_WM_ALLOWED_ACTIONS").contains(QStringLiteral("_NET_WM_ACTION_CLOSE"));
        },
        20000))
        << program.readAllStandardError().toStdString();

    const QString motif = property(client, "_MOTIF_WM_HINTS");
    const QStringList fields = motif.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
    ASSERT_GE(fields.size(), 3) << motif.toStdString();
    bool ok = false;
    const uint flags = fields[0].trimmed().toUInt(&ok, 16);
    const uint functions = fields[1].trimmed().toUInt(&ok, 16);
    const uint decorations = fields[2].trimmed().toUInt(&ok, 16);
    enum : uint { FunctionsGiven = 1, DecorationsGiven = 2 };
    enum : uint { FuncAll = 1, FuncMinimise = 8, FuncMaximise = 16, FuncClose = 32 };
    enum : uint { DecorAll = 1, DecorTitle = 8, DecorMenu = 16, DecorMinimise = 32, DecorMaximise = 64 };
    ASSERT_EQ(flags & (FunctionsGiven | DecorationsGiven), FunctionsGiven | DecorationsGiven) << motif.toStdString();
    EXPECT_EQ(functions & (FuncAll | FuncMaximise), 0u) << motif.toStdString();
    EXPECT_EQ(functions & (FuncMinimise | FuncClose), FuncMinimise | FuncClose) << motif.toStdString();
    EXPECT_EQ(decorations & (DecorAll | DecorMaximise), 0u) << motif.toStdString();
    EXPECT_EQ(decorations & (DecorTitle | DecorMenu | DecorMinimise), DecorTitle | DecorMenu | DecorMinimise)
        << motif.toStdString();

    const QString allowed = property(client, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_FALSE(allowed.contains(QStringLiteral("MAXIMIZE"))) << allowed.toStdString();
    EXPECT_TRUE(allowed.contains(QStringLiteral("_NET_WM_ACTION_MINIMIZE"))) << allowed.toStdString();
}

} // namespace
