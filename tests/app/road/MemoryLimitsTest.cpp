// The memory limits the list's budget comes from, read from small fake
// trees of /proc and /sys/fs/cgroup: cgroup v1 and v2, no limit, nested and
// containerised cgroups, and rlimits below or above the rest.

#include "MemoryLimits.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

namespace {

// The braces make the shift run in 64 bits, so that multiples such as 24 * kGiB (25769803776) do
// not overflow.
constexpr quint64 kGiB = quint64{1} << 30;
// The value the system itself uses for an rlimit that is not set, so a row holding it in both
// columns leaves the answer to the files.
constexpr quint64 kNone = RLIM_INFINITY;
// What cgroup v1 reports for a cgroup without a limit.
const QString kV1Unlimited = QStringLiteral("9223372036854771712\n");
// A kB here is 1024 bytes: 25165824 * 1024 is 24 * 2^30. MemFree is 1 GiB, smaller than the total,
// so a reader that took the wrong line would fail the rows that expect 24 GiB.
const QString kMeminfo = QStringLiteral("MemTotal:       25165824 kB\nMemFree:         1048576 kB\n");  // 24 GiB

}  // namespace

class TMemoryLimitsTest : public QObject {
    Q_OBJECT

private slots:
    void smallestLimit_data();
    void smallestLimit();
};

// Each row lays out a fake tree and two rlimits and names the one limit that must win. Nearly
// every tree holds meminfo, so 24 GiB is the answer whenever no cgroup or rlimit lies below it.
void TMemoryLimitsTest::smallestLimit_data()
{
    // files: pairs of a path below the fake root and its text.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<quint64>("addressSpace");
    QTest::addColumn<quint64>("data");
    QTest::addColumn<quint64>("expected");  // 0: none known

    // Both paths are relative, since smallestLimit() puts them below its temporary folder.
    const QString cgroup = QStringLiteral("proc/self/cgroup");
    const QString meminfo = QStringLiteral("proc/meminfo");

    QTest::newRow("machine only") << QStringList{meminfo, kMeminfo} << kNone << kNone << 24 * kGiB;
    // No files and no rlimits: the result is empty, which smallestLimit() turns into 0.
    QTest::newRow("nothing known") << QStringList{} << kNone << kNone << quint64{0};

    // The path after "0::" is looked up below sys/fs/cgroup, and its memory.max of 2147483648
    // bytes is 2 GiB, below the machine's 24.
    QTest::newRow("v2 limit") << QStringList{meminfo,
                                             kMeminfo,
                                             cgroup,
                                             "0::/system.slice/tool.service\n",
                                             "sys/fs/cgroup/system.slice/tool.service/memory.max",
                                             "2147483648\n"}
                              << kNone << kNone << 2 * kGiB;
    // The word "max" stands where a number would and means no limit. It must not be read as 0,
    // which would win over the machine's 24 GiB.
    QTest::newRow("v2 max") << QStringList{meminfo,
                                           kMeminfo,
                                           cgroup,
                                           "0::/system.slice/tool.service\n",
                                           "sys/fs/cgroup/system.slice/tool.service/memory.max",
                                           "max\n"}
                            << kNone << kNone << 24 * kGiB;
    // The process's own cgroup and the outermost one say "max", and only the one between them sets
    // 1073741824 bytes. Reading just the last folder of the path would give 24 GiB instead of 1.
    QTest::newRow("v2 nested, a parent limits")
        << QStringList{meminfo,
                       kMeminfo,
                       cgroup,
                       "0::/user.slice/user-1.slice/run.scope\n",
                       "sys/fs/cgroup/user.slice/memory.max",
                       "max\n",
                       "sys/fs/cgroup/user.slice/user-1.slice/memory.max",
                       "1073741824\n",
                       "sys/fs/cgroup/user.slice/user-1.slice/run.scope/memory.max",
                       "max\n"}
        << kNone << kNone << 1 * kGiB;
    // Here the parent allows 3 GiB and the child 2. The smallest of the levels counts, whichever
    // level it stands at.
    QTest::newRow("v2 nested, the smallest wins") << QStringList{meminfo,
                                                                 kMeminfo,
                                                                 cgroup,
                                                                 "0::/a/b\n",
                                                                 "sys/fs/cgroup/a/memory.max",
                                                                 "3221225472\n",
                                                                 "sys/fs/cgroup/a/b/memory.max",
                                                                 "2147483648\n"}
                                                  << kNone << kNone << 2 * kGiB;
    // The path is a bare "/", so the limit is in the file directly below sys/fs/cgroup: 536870912
    // bytes, half a GiB.
    QTest::newRow("v2 in a container, at its root")
        << QStringList{meminfo, kMeminfo, cgroup, "0::/\n", "sys/fs/cgroup/memory.max", "536870912\n"} << kNone << kNone
        << kGiB / 2;
    // The path climbs above the root the process can see, and no folder for other.slice exists in
    // the tree. The root's own memory.max, 4 GiB, must still be found.
    QTest::newRow("v2 outside the cgroup namespace")
        << QStringList{meminfo, kMeminfo, cgroup, "0::/../../other.slice\n", "sys/fs/cgroup/memory.max", "4294967296\n"}
        << kNone << kNone << 4 * kGiB;

    // With v1 the line that names the memory controller gives the path, and the limit is in a tree
    // of its own below sys/fs/cgroup/memory. The cpu line before it and the "0::" line after it
    // must not lead the search astray, and the root's huge figure must not hide the half GiB.
    QTest::newRow("v1 limit") << QStringList{meminfo,
                                             kMeminfo,
                                             cgroup,
                                             "5:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n0::/\n",
                                             "sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes",
                                             "536870912\n",
                                             "sys/fs/cgroup/memory/memory.limit_in_bytes",
                                             kV1Unlimited}
                              << kNone << kNone << kGiB / 2;
    // Unlike "max" this is a real number, 2^63 - 4096. It needs no special case to lose: the
    // machine's 24 GiB is smaller.
    QTest::newRow("v1 unlimited") << QStringList{meminfo,
                                                 kMeminfo,
                                                 cgroup,
                                                 "4:memory:/docker/abc\n",
                                                 "sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes",
                                                 kV1Unlimited}
                                  << kNone << kNone << 24 * kGiB;
    // The controllers are a comma-separated list, and memory may stand anywhere in it. The folder
    // is still named memory, not after the whole list.
    QTest::newRow("v1 memory among other controllers") << QStringList{meminfo,
                                                                      kMeminfo,
                                                                      cgroup,
                                                                      "3:cpu,memory,pids:/job\n",
                                                                      "sys/fs/cgroup/memory/job/memory.limit_in_bytes",
                                                                      "3221225472\n"}
                                                       << kNone << kNone << 3 * kGiB;
    // The container sees its own cgroup as the root of the hierarchy.
    QTest::newRow("v1 in a container") << QStringList{meminfo,
                                                      kMeminfo,
                                                      cgroup,
                                                      "4:memory:/docker/abc\n",
                                                      "sys/fs/cgroup/memory/memory.limit_in_bytes",
                                                      "3221225472\n"}
                                       << kNone << kNone << 3 * kGiB;
    // A controller's name has to match whole: "memoryless" begins with "memory" but is another
    // one. The 1 GiB file is there as bait, and taking it would give 1 instead of 24.
    QTest::newRow("v1 without the memory controller") << QStringList{meminfo,
                                                                     kMeminfo,
                                                                     cgroup,
                                                                     "3:cpu,cpuacct:/job\n2:memoryless:/job\n",
                                                                     "sys/fs/cgroup/memory/memory.limit_in_bytes",
                                                                     "1073741824\n"}
                                                      << kNone << kNone << 24 * kGiB;

    // The order of the two rlimit columns is address space, then data, so 6 GiB here is the
    // address space's.
    QTest::newRow("RLIMIT_AS below the machine") << QStringList{meminfo, kMeminfo} << 6 * kGiB << kNone << 6 * kGiB;
    QTest::newRow("RLIMIT_DATA below the cgroup")
        << QStringList{meminfo, kMeminfo, cgroup, "0::/job\n", "sys/fs/cgroup/job/memory.max", "2147483648\n"} << kNone
        << 1 * kGiB << 1 * kGiB;
    // Limits of 64 and 32 GiB change nothing while the cgroup allows only 2: an rlimit takes part
    // in the minimum and does not replace it.
    QTest::newRow("rlimits above the cgroup")
        << QStringList{meminfo, kMeminfo, cgroup, "0::/job\n", "sys/fs/cgroup/job/memory.max", "2147483648\n"}
        << 64 * kGiB << 32 * kGiB << 2 * kGiB;
    // Without any file the rlimits still give an answer, the smaller of 8 and 5 GiB.
    QTest::newRow("rlimits alone") << QStringList{} << 8 * kGiB << 5 * kGiB << 5 * kGiB;
}

// Builds the row's tree in a fresh temporary folder, reads the limits from it, then puts the row's
// rlimits in place of the real ones before asking for the smallest.
void TMemoryLimitsTest::smallestLimit()
{
    QFETCH(QStringList, files);
    QFETCH(quint64, addressSpace);
    QFETCH(quint64, data);
    QFETCH(quint64, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Steps over path and text together. The i + 1 in the condition keeps a last path without a
    // text from reading past the end.
    for (qsizetype i = 0; i + 1 < files.size(); i += 2) {
        const QString path = root.filePath(files[i]);
        // Opening a file for writing does not create its folders, so they are made first.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is closed, and its text flushed, when it goes out of scope at the end of each
        // turn, before the limits are read.
        file.write(files[i + 1].toLatin1());
    }

    // The files come from the tree; the rlimits, which are the process's
    // own, from the row.
    TMemoryLimits limits = TMemoryLimits::OfThisProcess(root.path().toStdString());
    // Set for every row, kNone included, so that a limit the test itself happens to run under
    // cannot decide the result.
    limits.AddressSpace = RlimitBytes(addressSpace);
    limits.Data = RlimitBytes(data);

    // An empty result becomes 0, the table's sign for none known. No row expects a real limit of
    // 0, which would look the same.
    QCOMPARE(limits.Smallest().value_or(0), expected);
}

QTEST_GUILESS_MAIN(TMemoryLimitsTest)
#include "MemoryLimitsTest.moc"
