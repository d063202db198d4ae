#pragma once

#include <QString>

// The French text of a backup/restore cycle's result code, as the history, the window and the report show
// it.
QString CycleResultText(qint32 ret);
// The text of a code outside a thread's table.
QString AutreErreurLibelle(qint32 ret);
