// podrix-bare-dialog: the smallest Qt Widgets program with a window, a dialog with one label.
// Prints "bare dialog shown" once it is on screen; ends on SIGTERM.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <cstdio>

#include "foundation/program_version.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (podrix::AnswerStandardSwitches(
            argc, argv, "podrix-bare-dialog",
            "usage: podrix-bare-dialog\nShows a dialog with one label until SIGTERM.\n", false,
            &exitCode)) {
        return exitCode;
    }
    QApplication app(argc, argv);
    QDialog dialog;
    QLabel label(QStringLiteral("Podrix"), &dialog);
    dialog.resize(592, 369);
    dialog.show();
    QTimer::singleShot(0, [] {
        std::printf("bare dialog shown\n");
        std::fflush(stdout);
    });
    return app.exec();
}
