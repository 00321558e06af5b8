/*
 * Lets one start of the program own a lock file and a local socket, and has later starts send it
 * their request as one line of JSON. claim alternates between trying the lock and forwarding; the
 * winner listens, and accept and serve then run from the event loop until requestReceived hands
 * the decoded request on. Both ends compare the peer's user id with their own before a request is
 * sent or read. The lock is what decides who is primary; the socket only carries requests.
 */
#include "platform/single_instance.h"

#include "engine/log.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QUrl>

#include <iostream>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::platform {

namespace {

constexpr qint64 kMaxRequestBytes = 1 << 20;
constexpr int kClaimAttempts = 20;
constexpr int kLockWaitMs = 150;
constexpr int kConnectWaitMs = 1000;
constexpr int kReplyWaitMs = 5000;

constexpr engine::LogArea singleInstanceLog{"SingleInstance", engine::LogArea::Form::Bracketed};

QJsonArray toArray(const QStringList& list) { return QJsonArray::fromStringList(list); }

// A missing key gives an empty list, so "{}" decodes to a reopen request. A value that is no
// array, or an array with one item that is no string, fails as a whole.
std::optional<QStringList> toStrings(const QJsonValue& value) {
    if (value.isUndefined()) return QStringList{};
    if (!value.isArray()) return std::nullopt;
    QStringList out;
    const QJsonArray array = value.toArray();
    for (const auto& v : array) {
        if (!v.isString()) return std::nullopt;
        out << v.toString();
    }
    return out;
}

} // namespace

LaunchRequest LaunchRequest::fromArguments(const QStringList& arguments, const QString& workingDir) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    LaunchRequest request;
    const QDir base(workingDir);
    for (const QString& argument : arguments) {
        // Options are dropped, so a file whose name begins with a dash has to be given as
        // "./-name".
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-'))) continue;
        const QString asPath = QDir::cleanPath(base.absoluteFilePath(argument));
        // An existing file wins over the look of a link: "notes:today.txt" is a file if the
        // working directory holds one of that name, else a URL.
        if (scheme.match(argument).hasMatch() && !QFileInfo::exists(asPath)) {
            const QUrl url(argument);
            if (url.isLocalFile()) request.files << QDir::cleanPath(url.toLocalFile());
            else request.urls << argument;
            continue;
        }
        request.files << asPath;
    }
    return request;
}

QByteArray LaunchRequest::encode() const {
    const QJsonObject object{{QStringLiteral("urls"), toArray(urls)}, {QStringLiteral("files"), toArray(files)}};
    // Compact JSON escapes line breaks inside strings, so the newline added here is the only one
    // and marks the end of the request for canReadLine.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<LaunchRequest> LaunchRequest::decode(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const auto urls = toStrings(doc.object().value(QStringLiteral("urls")));
    const auto files = toStrings(doc.object().value(QStringLiteral("files")));
    if (!urls || !files) return std::nullopt;
    return LaunchRequest{*urls, *files};
}

// The kernel supplies these credentials for a Unix socket; nothing the peer writes into the
// connection enters into them.
std::optional<unsigned> peerUid(qintptr socketDescriptor) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (socketDescriptor < 0
        || ::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return std::nullopt;
    return static_cast<unsigned>(cred.uid);
}

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), _folder(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    // Closed while _lock is still held, as members go after this body: the next instance can take
    // the lock only once this socket is gone.
    if (_server) _server->close();
}

QString SingleInstance::socketPath() const { return _folder + QStringLiteral("/instance.sock"); }

SingleInstance::Role SingleInstance::claim(const LaunchRequest& request) {
    if (_folder.isEmpty()) {
        singleInstanceLog("No private folder; running without single-instance forwarding");
        return Role::Standalone;
    }
    _lock = std::make_unique<QLockFile>(_folder + QStringLiteral("/instance.lock"));
    // Only a dead holder makes the lock stale, however long the running instance has held it.
    _lock->setStaleLockTime(0);
    // The first try for the lock does not wait; the 19 others wait up to 150 ms each, 2850 ms
    // together, with the waits of forward on top. Repeating covers an instance that has the lock
    // but does not listen yet, and one that ends meanwhile and leaves the lock to us.
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (_lock->tryLock(attempt == 0 ? 0 : kLockWaitMs)) return listen() ? Role::Primary : Role::Standalone;
        if (forward(request)) return Role::Forwarded;
    }
    singleInstanceLog("The running instance did not answer");
    return Role::NoAnswer;
}

bool SingleInstance::listen() {
    // A socket file left by a crashed instance; the lock proves nobody serves it.
    QLocalServer::removeServer(socketPath());
    _server = new QLocalServer(this);
    // Takes effect only when set before listen, which creates the socket file with these
    // permissions.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(socketPath())) {
        singleInstanceLog("Cannot listen: " + _server->errorString().toStdString());
        return false;
    }
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

// Blocks on the socket's own waits, so it needs no running event loop. A false return sends claim
// into its next attempt.
bool SingleInstance::forward(const LaunchRequest& request) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kConnectWaitMs)) return false;
    const auto uid = peerUid(socket.socketDescriptor());
    if (!uid || *uid != ::geteuid()) {
        singleInstanceLog("The socket belongs to another user; not forwarding");
        return false;
    }
    socket.write(request.encode());
    if (!socket.waitForBytesWritten(kReplyWaitMs)) return false;
    // The answer may come in pieces; each wait for more gets the full 5000 ms again.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kReplyWaitMs)) return false;
    }
    return socket.readLine().trimmed() == "ok";
}

void SingleInstance::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto uid = peerUid(socket->socketDescriptor());
        if (!uid || *uid != ::geteuid()) {
            singleInstanceLog("Refused a connection from another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
        // Bytes that came before the connect above raise no further readyRead; without this call
        // such a request would sit unanswered.
        if (socket->bytesAvailable() > 0) serve(socket);
    }
}

void SingleInstance::serve(QLocalSocket* socket) {
    // Runs again on each readyRead until the whole line is there. An unfinished line may grow to 1
    // << 20 = 1048576 bytes; beyond that the connection is dropped, so a peer that never ends its
    // line cannot fill the memory.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
        return;
    }
    const auto request = LaunchRequest::decode(socket->readLine(kMaxRequestBytes));
    if (!request) {
        singleInstanceLog("Ignored a malformed request");
        socket->abort();
        return;
    }
    // Answers before the signal: the other start waits for this line, and slow receivers of
    // requestReceived would otherwise use up its 5000 ms.
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    emit requestReceived(*request);
}

} // namespace vesk::platform
