#pragma once

#include <QString>

#include <exception>

// Root of the program's own errors. Each class names itself, because the log lines of the workers read
// "!! Exception : " + class name + " - " + message.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}
    const QString& Message() const { return FMessage; }
    virtual QString ClassName() const { return QStringLiteral("Exception"); }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

// The log line of an error: "!! Exception : " + class name + " - " + message; an error that is not ours
// reads as "Exception".
inline QString ExceptionLogLine(const std::exception& e) {
    if (const auto* ours = dynamic_cast<const Exception*>(&e))
        return QStringLiteral("!! Exception : ") + ours->ClassName() + QStringLiteral(" - ") +
               ours->Message();
    return QStringLiteral("!! Exception : Exception - ") + QString::fromLocal8Bit(e.what());
}

// A text that does not convert to the value a setting needs.
class EConvertError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EConvertError"); }
};

// The settings file could not be read or written.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EIniFileException"); }
};

// A file operation failed.
class EInOutError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EInOutError"); }
};
