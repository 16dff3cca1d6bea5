// ftp_harness: runs the update file server on a folder until SIGINT/SIGTERM.
// Usage: ftp_harness HOME_FOLDER [PORT [RETR_PAUSE_MS]]   (account from TAVRIN_FTP_USER / TAVRIN_FTP_PASSWORD)
// RETR_PAUSE_MS replaces the 200 ms pause before each download, to measure
// the transfers apart from the pause the LAN monitor needs.
#include "fileserver/CFileServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {
std::atomic<bool> g_quit {false};
void OnSignal(int) { g_quit.store(true); }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: ftp_harness HOME_FOLDER [PORT [RETR_PAUSE_MS]]\n");
        return 2;
    }
    CFileServer server;
    server.SetHomeFolder(args.at(1));
    if (args.size() > 2)
        server.SetPort(args.at(2).toInt());
    if (args.size() > 3) {
        CServerTimings timings = server.GetTimings();
        timings.retrPauseMs = args.at(3).toInt();
        server.SetTimings(timings);
    }
    server.SetReceiveErrorHandler([](const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    if (!server.Start()) {
        std::fprintf(stderr, "cannot listen on port %d\n", server.GetPort());
        return 1;
    }
    std::printf("listening on port %d\n", server.GetListeningPort());
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (g_quit.load()) {
            // How long Stop takes with the sessions still open is one of the figures.
            QElapsedTimer stopTime;
            stopTime.start();
            server.Stop();
            std::printf("stop_ms: %.1f\n", double(stopTime.nsecsElapsed()) / 1e6);
            std::fflush(stdout);
            app.quit();
        }
    });
    poll.start(100);
    return app.exec();
}
