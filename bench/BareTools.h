#pragma once

// What the benches share: the tools an administrator would run by hand, the databases they work on, the
// fake service manager the cycles stop and start services through, and medians.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <vector>

namespace bench {

// The SYSDBA password of the local server (". scripts/firebird"); empty when it is not set.
QString Password();
// Our environment with the administrator's account for fbsvcmgr and isql-fb, never on a command line.
QProcessEnvironment ToolEnvironment();
// Runs a program to its end; false, said on standard error, when it fails and `mayFail` is not set.
bool Tool(const QString& program, const QStringList& args, const QByteArray& input = {},
          bool mayFail = false);
// fbsvcmgr on the local server's services manager.
bool Svc(const QStringList& args, bool mayFail = false);
// A database of `rows` rows of about 150 bytes each on disk, with their index.
bool Generate(const QString& path, qint64 rows);

// The fake systemctl of the tests first on our PATH (for the programs we start too), its units in
// `folder`; `AddUnit` makes one that runs.
void UseFakeSystemctl(const QString& folder);
void AddUnit(const QString& folder, const QString& name);

double Median(std::vector<double> v);
const char* Verdict(bool met);

} // namespace bench
