#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <csignal>

// The program as an administrator starts it on a server: no display, its runtime folder ours to remove;
// `pauseAt` names a point where the paused build stops for a test to kill it there.
inline QProcessEnvironment ProgramEnvironment(const QString& runtimeDir, const QString& pauseAt = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    if (!pauseAt.isEmpty())
        env.insert("QUILLON_PAUSE_AT", pauseAt);
    return env;
}

// A program that has already ended has no pid: kill(0) or kill(-0) would signal the whole test run.
inline void Signal(const QProcess& program, int signal, bool group = false) {
    const auto pid = pid_t(program.processId());
    if (pid > 0)
        ::kill(group ? -pid : pid, signal);
}
