// Saves 40,000 rows of 40 bytes into a folder as the program would, within
// whatever limits this process runs under, and tells standard output what
// came of it: "saved" or the error box's text, then every file left in the
// folder, one a line. Run by the save's tests as a process of its own, so
// that a file-size limit or a full disk ends nothing but it.
//
// usage: save_rows_once FOLDER [FILE-SIZE-LIMIT-BYTES]

#include <vintrel_list/Memo.h>
#include <vintrel_save/SaveRowsCommand.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kRows = 40'000;

void FillList(TMemoLines &lines)
{
    std::string row(40, '.');
    for (int i = 0; i < kRows; ++i) {
        const int size = std::snprintf(row.data(), 24, "row %d ", i);
        row[static_cast<std::size_t>(size)] = '.';
        lines.Insert(0, std::string_view(row));
    }
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fputs("usage: save_rows_once FOLDER [FILE-SIZE-LIMIT-BYTES]\n", stderr);
        return 2;
    }
    // As the program does at its start.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc > 2) {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = std::strtoull(argv[2], nullptr, 10);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            std::perror("save_rows_once: setrlimit");
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QWidget window;
    auto *memo = new TMemo(&window);
    TSaveRowsCommand command(*memo, window);
    FillList(memo->Lines());

    QEventLoop loop;
    bool saved = false;
    QObject::connect(&command, &TSaveRowsCommand::Ended, &loop, [&](bool ok) {
        saved = ok;
        loop.quit();
    });
    QTimer::singleShot(60'000, &loop, [&loop] { loop.exit(1); });
    command.SaveTo(folder.filePath(QStringLiteral("rows.txt")));
    if (loop.exec() != 0) {
        std::fputs("save_rows_once: the save did not end\n", stderr);
        return 1;
    }
    // The box is shown once the save has ended.
    QCoreApplication::processEvents();
    const auto *box = window.findChild<QMessageBox *>();
    std::printf("%s\n", saved ? "saved" : box != nullptr ? qPrintable(box->text()) : "failed, and no box");
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        std::printf("%s\n", qPrintable(name));
    }
    return 0;
}
