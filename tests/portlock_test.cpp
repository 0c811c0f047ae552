// The lock folder, which anyone may write to: what lies there under a
// port's lock file name makes the port busy only when it stands for a
// running program that has the port open. Anything else is stale: removed,
// said once, and the device's flock decides.
#include "qt_printers.h"
#include "serial.h"
#include "serial_printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvitor;

namespace {

// What the test puts in the lock file's place.
enum class Entry {
    Folder,
    FolderWithAFile,
    DanglingLink,
    NamedPipe,
    Text,
    EndedProcess,          // the number of a process that has ended
    UnrelatedProcess,      // a running `sleep`, as UUCP programs write it
    UnrelatedProcessAsQt,  // the same, as the serial port library writes it, with the program's name
    HolderWithFlock,       // util-linux's flock holding the device's flock
    HolderWithPortOpen,    // a `sleep` with the device open, holding no flock
};

// How opening the port goes.
enum class Outcome {
    Opens,        // the entry removed, said once
    OpensQuietly, // the entry removed without a word: what a crash leaves
    Busy,         // held by the process the entry names
    InTheWay,     // stale, and it cannot be removed
};

struct LockRow {
    const char* name;
    Entry entry;
    Outcome outcome;
    const char* why; // what the message says of the entry; %1 is the process number
};

void PrintTo(const LockRow& row, std::ostream* os)
{
    *os << row.name;
}

int openDevice(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool flockHeld(const QString& device)
{
    const int fd = openDevice(device);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

bool hasOpen(qint64 pid, const QString& device)
{
    return QFileInfo(QStringLiteral("/proc/%1/fd/0").arg(pid)).symLinkTarget() == device;
}

class LockFolder : public testing::TestWithParam<LockRow> {
protected:
    void SetUp() override
    {
        // The lock file that opening the port takes, found where the
        // library makes it.
        {
            CommControl probe;
            probe.setDevicePath(sensor.devicePath());
            probe.setPortOpen(true);
            QString name = sensor.devicePath().mid(5);
            name.replace(u'/', u'_');
            for (const char* folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                                       "/var/tmp", "/var/lock/lockdev", "/run/lock"}) {
                const QString path = QStringLiteral("%1/LCK..%2").arg(QLatin1String(folder), name);
                if (QFileInfo::exists(path)) {
                    lockPath = path;
                    break;
                }
            }
        }
        if (lockPath.isEmpty())
            GTEST_SKIP() << "the serial port library made no lock file";
        if (!QFileInfo(QFileInfo(lockPath).path()).isWritable())
            GTEST_SKIP() << "the lock folder is not writable here";
        ASSERT_FALSE(QFileInfo::exists(lockPath)) << "the library left its lock file";
    }
    void TearDown() override
    {
        removeEntry();
        for (QProcess* p : {&other, &ended}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }
    void removeEntry()
    {
        if (lockPath.isEmpty())
            return;
        const QFileInfo entry(lockPath);
        if (entry.isDir() && !entry.isSymLink())
            QDir(lockPath).removeRecursively();
        else
            QFile::remove(lockPath); // a link itself, not what it leads to
    }
    void write(const QByteArray& text)
    {
        written = text;
        QFile file(lockPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
        file.write(text);
    }
    void startOther(const QString& program, const QStringList& args)
    {
        other.start(program, args);
        ASSERT_TRUE(other.waitForStarted(5000));
        pid = other.processId();
    }
    // Puts the row's entry in the lock file's place.
    void place(Entry entry)
    {
        const QByteArray path = QFile::encodeName(lockPath);
        switch (entry) {
        case Entry::Folder:
            ASSERT_TRUE(QDir().mkdir(lockPath));
            break;
        case Entry::FolderWithAFile:
            ASSERT_TRUE(QDir().mkdir(lockPath));
            ASSERT_TRUE(QFile(lockPath + QStringLiteral("/inside")).open(QIODevice::WriteOnly));
            break;
        case Entry::DanglingLink:
            ASSERT_EQ(::symlink("/nonexistent/zelvitor-lock", path.constData()), 0);
            break;
        case Entry::NamedPipe:
            ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
            break;
        case Entry::Text:
            write("not a process number\n");
            break;
        case Entry::EndedProcess:
            ended.start(QStringLiteral("true"), {});
            ASSERT_TRUE(ended.waitForStarted(5000));
            pid = ended.processId();
            ASSERT_TRUE(ended.waitForFinished(5000));
            write(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
            break;
        case Entry::UnrelatedProcess:
            startOther(QStringLiteral("sleep"), {QStringLiteral("30")});
            write(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
            break;
        case Entry::UnrelatedProcessAsQt:
            startOther(QStringLiteral("sleep"), {QStringLiteral("30")});
            write(QByteArray::number(pid) + "\nsleep\n" + QHostInfo::localHostName().toUtf8() + '\n');
            break;
        case Entry::HolderWithFlock:
            // util-linux's flock holds the lock itself (-o) while cat waits.
            startOther(QStringLiteral("flock"), {QStringLiteral("-o"), sensor.devicePath(), QStringLiteral("cat")});
            ASSERT_TRUE(QTest::qWaitFor([&] { return flockHeld(sensor.devicePath()); }, 5000));
            write(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
            break;
        case Entry::HolderWithPortOpen:
            startOther(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec sleep 30 <") + sensor.devicePath()});
            ASSERT_TRUE(QTest::qWaitFor([&] { return hasOpen(pid, sensor.devicePath()); }, 5000));
            write(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
            break;
        }
    }
    // The same entry once more: the same text, or the same kind of entry.
    void placeAgain(Entry entry)
    {
        if (written.isEmpty())
            place(entry);
        else
            write(written);
    }
    QString why() const { return QString::fromUtf8(GetParam().why).arg(pid); }

    SimulatedSensor sensor;
    QString lockPath;
    QProcess other;
    QProcess ended;
    qint64 pid = 0;
    QByteArray written;
};

TEST_P(LockFolder, OnlyARunningProgramWithThePortOpenMakesItBusy)
{
    const LockRow& row = GetParam();
    place(row.entry);
    CommControl com;
    com.setDevicePath(sensor.devicePath());
    QSignalSpy warnings(&com, &CommControl::warning);
    switch (row.outcome) {
    case Outcome::Opens: {
        ASSERT_NO_THROW(com.setPortOpen(true));
        EXPECT_TRUE(com.portOpen());
        ASSERT_EQ(warnings.size(), 1);
        const SerialError notice = warnings[0][0].value<SerialError>();
        EXPECT_EQ(notice.kind(), SerialError::Kind::Notice);
        EXPECT_EQ(shown(notice), QStringLiteral("Removed the stale lock file %1 of %2: %3.")
                                     .arg(lockPath, sensor.devicePath(), why()));
        // In its place, the port's own lock while it is open.
        const QFileInfo now(lockPath);
        EXPECT_TRUE(now.isFile() && !now.isSymLink());
        // Put back, it is removed again but not said again.
        com.setPortOpen(false);
        removeEntry();
        placeAgain(row.entry);
        ASSERT_NO_THROW(com.setPortOpen(true));
        EXPECT_EQ(warnings.size(), 1);
        break;
    }
    case Outcome::OpensQuietly:
        ASSERT_NO_THROW(com.setPortOpen(true));
        EXPECT_TRUE(com.portOpen());
        EXPECT_TRUE(warnings.isEmpty());
        EXPECT_TRUE(QFileInfo(lockPath).isFile());
        break;
    case Outcome::Busy:
        try {
            com.setPortOpen(true);
            FAIL() << "opened a port that another program holds";
        } catch (const SerialError& e) {
            EXPECT_EQ(e.kind(), SerialError::Kind::Busy) << e.what();
            EXPECT_EQ(e.reason(), SerialError::Reason::Busy) << e.what();
            EXPECT_TRUE(shown(e).contains(why())) << e.what();
        }
        EXPECT_FALSE(com.portOpen());
        EXPECT_TRUE(warnings.isEmpty());
        EXPECT_TRUE(QFileInfo(lockPath).isFile()) << "the holder's lock file was removed";
        break;
    case Outcome::InTheWay:
        try {
            com.setPortOpen(true);
            FAIL() << "opened with a lock file in the way";
        } catch (const SerialError& e) {
            EXPECT_EQ(e.kind(), SerialError::Kind::Busy) << e.what();
            EXPECT_EQ(shown(e), QStringLiteral("Cannot open %1: its lock file %2 is stale (%3), and this user may not "
                                               "remove it. Remove it as its owner or as an administrator, then press "
                                               "Open again.")
                                    .arg(sensor.devicePath(), lockPath, why()));
        }
        EXPECT_FALSE(com.portOpen());
        EXPECT_TRUE(warnings.isEmpty());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockFolder,
    testing::Values(
        LockRow {"Folder", Entry::Folder, Outcome::Opens, "it is a folder"},
        LockRow {"DanglingLink", Entry::DanglingLink, Outcome::Opens, "it is a symbolic link"},
        LockRow {"NamedPipe", Entry::NamedPipe, Outcome::Opens, "it is no ordinary file"},
        LockRow {"TextWithoutAProcessNumber", Entry::Text, Outcome::Opens, "it holds no process number"},
        LockRow {"ProcessThatEnded", Entry::EndedProcess, Outcome::OpensQuietly, ""},
        LockRow {"RunningProcessWithoutThePort", Entry::UnrelatedProcess, Outcome::Opens,
                 "process %1 (sleep), which it names, does not have the port open"},
        LockRow {"RunningProcessWithoutThePortWrittenAsTheLibraryDoes", Entry::UnrelatedProcessAsQt,
                 Outcome::Opens, "process %1 (sleep), which it names, does not have the port open"},
        LockRow {"ProcessHoldingTheFlock", Entry::HolderWithFlock, Outcome::Busy, "held by flock (process %1)"},
        LockRow {"ProcessWithThePortOpen", Entry::HolderWithPortOpen, Outcome::Busy, "held by sleep (process %1)"},
        LockRow {"FolderThatCannotBeRemoved", Entry::FolderWithAFile, Outcome::InTheWay, "it is a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
