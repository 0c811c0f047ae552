// The start-up library without a window: termination signals.
#include "startup.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace zelvitor;

namespace {

TEST(TerminationSignals, ReachEveryListenerOnceEachAndKeepErrno)
{
    TerminationSignals& signals_ = TerminationSignals::instance();
    QList<int> first, second;
    QObject context;
    QObject::connect(&signals_, &TerminationSignals::received, &context, [&](int sig) { first << sig; });
    QObject::connect(&signals_, &TerminationSignals::received, &context, [&](int sig) { second << sig; });
    errno = EDOM;
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(errno, EDOM) << "the handler must keep errno";
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.size() == 2 && second.size() == 2; }, 3000));
    QTest::qWait(50);
    EXPECT_EQ(first, (QList<int>{SIGHUP, SIGTERM}));
    EXPECT_EQ(second, first);
}
} // namespace
