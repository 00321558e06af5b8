#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vesk::backend {

struct OpenFile;

class Clock;
class Database;
struct Caller;

// Files of the buckets "voice-greetings" and "feedback" under <data>/storage/<bucket>/.
class StorageService {
public:
    // bucketLimit: the most bytes a client bucket holds in all.
    StorageService(std::string dataDir, Database& db, const Clock& clock, std::int64_t bucketLimit);

    [[nodiscard]] static bool knownBucket(const std::string& bucket);
    // Object paths are plain names joined by "/": no empty, "." or ".." parts, nothing outside [A-Za-z0-9._-].
    [[nodiscard]] static bool validObjectPath(const std::string& path);

    // A client's upload; only "feedback" takes them, and only images (by their first bytes). The
    // uploader is recorded, and only they may replace the object; a signed-out one has no owner and
    // is never replaced.
    void upload(const Caller& caller, const std::string& bucket, const std::string& path, const std::string& bytes,
                bool upsert);
    // Whether the caller uploaded that object (a signed-out caller: an object without owner).
    [[nodiscard]] bool uploadedBy(const Caller& caller, const std::string& bucket, const std::string& path);
    // Starts with the signature of a bmp, gif, jpeg, png or webp file.
    [[nodiscard]] static bool isImage(const std::string& bytes);
    // The service's own writes, replacing what was there.
    void put(const std::string& bucket, const std::string& path, const std::string& bytes);
    [[nodiscard]] std::optional<std::string> read(const std::string& bucket, const std::string& path) const;
    // The stored file, open for reading, to be sent as the socket takes it; nothing when there is none.
    [[nodiscard]] std::shared_ptr<const OpenFile> open(const std::string& bucket, const std::string& path) const;
    [[nodiscard]] static std::string contentTypeFor(const std::string& path);

private:
    [[nodiscard]] std::string fileFor(const std::string& bucket, const std::string& path) const;
    void write(const std::string& bucket, const std::string& path, const std::string& bytes, bool replace);

    std::string _root;
    Database& _db;
    const Clock& _clock;
    std::int64_t _bucketLimit;
};

} // namespace vesk::backend
