/*
 * Answers HTTP requests from handlers registered by path, so that tests can script a server and
 * inspect what it was asked. Each socket's readyRead leads to Serve, which gathers bytes until the
 * headers are complete, records the request, calls the matching handler and closes the connection.
 * All of this is driven by signals, so the event loop must run while a client waits.
 */
#include "TestHttpServer.h"

#include <QTcpSocket>

TestHttpServer::TestHttpServer() {
    FServer.listen(QHostAddress::LocalHost, 0);
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several pending connections, hence the loop.
        while (QTcpSocket* socket = FServer.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString TestHttpServer::Url(const QByteArray& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FServer.serverPort()).arg(QString::fromUtf8(path));
}

void TestHttpServer::Serve(QTcpSocket* socket) {
    QByteArray data = socket->property("received").toByteArray() + socket->readAll();
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0) {
        // An incomplete header block is kept on the socket itself, so connections being served at
        // the same time do not mix their bytes.
        socket->setProperty("received", data);
        return;
    }
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    THttpRequest request{first.value(0), first.value(1), {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    FRequests.append(request);

    THttpResponse response{404, {}, "not found"};
    const auto route = FRoutes.constFind(request.path);
    if (route != FRoutes.constEnd())
        response = (*route)(request);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
        hasLength |= name.toLower() == "content-length";
    }
    // A handler's own Content-Length is kept, even if it differs from the body's size.
    if (!hasLength)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (request.method != "HEAD")
        out += response.body;
    socket->write(out);
    socket->disconnectFromHost();
}
