#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <functional>

struct THttpRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // names in lower case
};

struct THttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// A small HTTP/1.1 server on 127.0.0.1 (a free port), run by the main thread's event loop. Each
// connection serves one request and is closed. Every request is recorded.
class TestHttpServer : public QObject {
public:
    using THandler = std::function<THttpResponse(const THttpRequest&)>;

    TestHttpServer();
    void Route(const QByteArray& path, THandler handler) { FRoutes[path] = std::move(handler); }
    QString Url(const QByteArray& path) const;
    const QList<THttpRequest>& Requests() const { return FRequests; }

private:
    void Serve(QTcpSocket* socket);

    QTcpServer FServer;
    QMap<QByteArray, THandler> FRoutes;
    QList<THttpRequest> FRequests;
};
