#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesk::backend {

struct OpenFile;
struct SpooledBody;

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

    // Reads the bucket's total, which uploads in flight are held against.
    void loadTotals();
    // A name a client may upload to; else the 404, 400 or 403 an upload there gets.
    void checkUploadTarget(const std::string& bucket, const std::string& path) const;
    // A new, empty file for an upload's body as it arrives, holding `bytes` against the feedback
    // bucket's total until it goes (a 507 when they do not fit). Leftovers of a crash older than
    // an hour are removed when the service starts.
    [[nodiscard]] std::shared_ptr<SpooledBody> spool(std::uint64_t bytes);
    // More of a spooled body's bytes held against the total (a chunked body): false when they do
    // not fit.
    [[nodiscard]] bool holdMore(SpooledBody& body, std::uint64_t bytes);
    // A client's upload; only "feedback" takes them, and only images (by their first bytes). The
    // uploader is recorded, and only they may replace the object; a signed-out one has no owner and
    // is never replaced. The bytes are either given or in a spooled file, which then becomes the object.
    void upload(const Caller& caller, const std::string& bucket, const std::string& path, const std::string& bytes,
                bool upsert);
    void upload(const Caller& caller, const std::string& bucket, const std::string& path, SpooledBody& body,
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
    void upload(const Caller& caller, const std::string& bucket, const std::string& path, std::uint64_t size,
                const std::string& head, bool upsert, const std::function<void(bool replace)>& store);
    // Moves a written, synced file to the object's name; link() when it must not replace one.
    void place(const std::string& from, const std::string& bucket, const std::string& path, bool replace);
    [[nodiscard]] bool hold(std::uint64_t bytes);

    std::string _root;
    std::string _incoming;
    Database& _db;
    const Clock& _clock;
    std::int64_t _bucketLimit;
    // The feedback bucket's total as last read, and what uploads in flight hold against it: one
    // more is admitted only while both fit, so uploads at once cannot pass the total together.
    std::atomic<std::int64_t> _knownTotal{0};
    std::atomic<std::int64_t> _held{0};
};

} // namespace vesk::backend
