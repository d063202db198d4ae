#pragma once

#include <QString>

// Lines for a person, on standard output in UTF-8: standard error carries the line protocol for a parent
// process. Each line goes out whole, in one write, whatever thread says it.
void SayLine(const QString& line);

// Qt's own messages (warnings, notes) become such lines, not bytes amid the protocol.
void SayQtMessages();
