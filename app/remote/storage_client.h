#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class SupabaseClient;

// The objects of one storage bucket. Object paths are slash-separated; each segment is
// percent-encoded on its own.
class StorageBucket {
public:
    StorageBucket(SupabaseClient& client, QString bucket) : _client(&client), _bucket(std::move(bucket)) {}

    // Uploads the bytes as a form file; the stored key ("<bucket>/<path>"). An existing object is
    // replaced only with `upsert`.
    QCoro::Task<QString> upload(QString path, QByteArray data, QString contentType = {}, bool upsert = false);
    // The object's address in a public bucket.
    [[nodiscard]] QString getPublicUrl(const QString& path) const;
    // The bytes of an object of a public bucket; a status outside 200-299 is thrown as StorageException.
    QCoro::Task<QByteArray> downloadPublic(QString path, std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    SupabaseClient* _client;
    QString _bucket;
};

class StorageClient {
public:
    explicit StorageClient(SupabaseClient& client) : _client(&client) {}
    [[nodiscard]] StorageBucket from(const QString& bucket) const { return StorageBucket(*_client, bucket); }

private:
    SupabaseClient* _client;
};

} // namespace vesk
