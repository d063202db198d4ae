#pragma once

#include "NightReport.h"
#include "ReportSettings.h"

#include <QString>

// Sends the report through the SMTP server of `mail`: plain UTF-8 text, each attachment as a file. On
// failure returns false and sets `error` to the reason, which never holds the password.
bool SendReport(const TMailSettings& mail, const TNightReport& report, QString& error);
