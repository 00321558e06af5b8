/*
 * Keeps objects as files below the data directory and records the owner, size and times of client
 * uploads in storage.objects. An upload first holds its bytes against the bucket's limit in
 * memory; the private upload() then checks the target and the image signature, and in one
 * transaction locks the bucket, checks the total, settles ownership, has the file stored and
 * commits. Files get their object name only in place(), from a temporary file that is already
 * complete. loadTotals() belongs before the first upload, as the known total starts at 0.
 */
#include "storage_service.h"

#include "access.h"
#include "api_error.h"
#include "clock.h"
#include "crypto.h"
#include "database.h"
#include "disk_space.h"
#include "http_types.h"

#include <pqxx/pqxx>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace vesk::backend {

StorageService::StorageService(std::string dataDir, Database& db, const Clock& clock, std::int64_t bucketLimit)
    : _root(std::move(dataDir) + "/storage"), _incoming(_root + "/.incoming"), _db(db), _clock(clock),
      _bucketLimit(bucketLimit) {
    // Uploads to one bucket take turns at their final check, in every process sharing the database.
    db.define("storage_bucket_lock", "SELECT pg_advisory_xact_lock(hashtext('storage.objects:' || $1))");
    db.define("storage_object_owner",
              "SELECT owner::text AS owner FROM storage.objects WHERE bucket = $1 AND name = $2 FOR UPDATE");
    // RETURNING gives a row only when the insert took place, so an empty result means the name was
    // already recorded.
    db.define("storage_object_claim", R"SQL(
    INSERT INTO storage.objects (bucket, name, owner, created_at, updated_at, size)
    VALUES ($1, $2, $3::uuid, $4::timestamptz, $4::timestamptz, $5) ON CONFLICT DO NOTHING RETURNING owner)SQL");
    db.define("storage_object_touch",
              "UPDATE storage.objects SET updated_at = $3::timestamptz, size = $4 WHERE bucket = $1 AND name = $2");
    // What the bucket would hold with the object at the new size.
    db.define("storage_bucket_total_with", R"SQL(
    SELECT coalesce(sum(size), 0) - coalesce(sum(size) FILTER (WHERE name = $2), 0) + $3::bigint
    FROM storage.objects WHERE bucket = $1)SQL");
    // IS NOT DISTINCT FROM lets NULL match NULL, which a plain = would not: a signed-out caller
    // matches an object without owner.
    db.define("storage_object_uploaded_by",
              "SELECT 1 FROM storage.objects WHERE bucket = $1 AND name = $2 AND owner IS NOT DISTINCT FROM $3::uuid");
}

bool StorageService::isImage(const std::string& bytes) {
    const auto starts = [&](std::string_view prefix, std::size_t at = 0) {
        return bytes.size() >= at + prefix.size() && std::string_view(bytes).substr(at, prefix.size()) == prefix;
    };
    using namespace std::string_view_literals;
    // A webp file has four other bytes between RIFF and WEBP, so 12 bytes are the most any of
    // these checks needs; the 16 that uploads pass on are enough.
    return starts("BM") || starts("GIF87a") || starts("GIF89a") || starts("\xFF\xD8\xFF"sv)
           || starts("\x89PNG\r\n\x1A\n"sv) || (starts("RIFF") && starts("WEBP", 8));
}

bool StorageService::knownBucket(const std::string& bucket) {
    return bucket == "voice-greetings" || bucket == "feedback";
}

bool StorageService::validObjectPath(const std::string& path) {
    if (path.empty() || path.size() > 512) return false;
    std::stringstream s(path);
    std::string part;
    int parts = 0;
    while (std::getline(s, part, '/')) {
        // The ban on a leading dot also keeps object names apart from the ".….part" files that
        // write() makes in the same directories.
        if (part.empty() || part == "." || part == ".." || part[0] == '.') return false;
        if (!std::all_of(part.begin(), part.end(),
                         [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; })) {
            return false;
        }
        ++parts;
    }
    // getline() yields no empty part after a final "/", so "a/" would pass the loop as the single
    // part "a" and has to be caught here.
    return parts > 0 && parts <= 8 && path.back() != '/';
}

// Every object name becomes a file path here, after both checks, so nothing outside the known
// buckets can be addressed.
std::string StorageService::fileFor(const std::string& bucket, const std::string& path) const {
    if (!knownBucket(bucket)) throw ApiError(404, "bucket_not_found", "Bucket not found");
    if (!validObjectPath(path)) throw ApiError(400, "invalid_key", "Invalid object name");
    return _root + "/" + bucket + "/" + path;
}

void StorageService::loadTotals() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(_incoming, ec);
    // What a crash left behind; a body still arriving at another process is younger than this.
    const auto stale = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // A directory that cannot be opened sets ec and gives an empty loop, so a failed sweep does
    // not stop the start.
    for (const auto& e : fs::directory_iterator(_incoming, ec)) {
        std::error_code ignored;
        if (e.is_regular_file(ignored) && e.last_write_time(ignored) < stale) fs::remove(e.path(), ignored);
    }
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        // The upload's own query, used with a size of 0 so that nothing is added to the sum.
        _knownTotal = t.exec_prepared1("storage_bucket_total_with", "feedback", "", 0)[0].as<std::int64_t>();
    });
}

void StorageService::checkUploadTarget(const std::string& bucket, const std::string& path) const {
    (void)fileFor(bucket, path);
    if (bucket != "feedback") throw ApiError(403, "unauthorized", "new row violates row-level security policy");
}

bool StorageService::hold(std::uint64_t bytes) {
    // The cap keeps a huge declared size from turning negative in the cast and so passing the
    // check below.
    const auto wanted = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX / 4));
    std::int64_t held = _held.load();
    do {
        // With a limit of 100, a known total of 60 and 30 held, 10 more bytes fit and 11 do not. A
        // failed exchange reloads held, so the sum is checked again against what other threads
        // took meanwhile.
        if (_knownTotal.load() + held + wanted > _bucketLimit) return false;
    } while (!_held.compare_exchange_weak(held, held + wanted));
    return true;
}

std::shared_ptr<SpooledBody> StorageService::spool(std::uint64_t bytes) {
    if (!hold(bytes)) throw ApiError(507, "insufficient_storage", "The bucket is full");
    const std::string name = _incoming + "/" + crypto::sha256Hex(crypto::randomBytes(16)).substr(0, 24) + ".body";
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The directory may have gone since loadTotals() made it; it is made again and the open tried
    // once more.
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(_incoming, ec);
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) {
        const int error = errno;
        // No body exists yet to give the bytes back, so it is done by hand before throwing.
        _held -= static_cast<std::int64_t>(bytes);
        throw diskWriteFailed(error);
    }
    // The callback takes the bytes off _held again. It captures this, so the service has to
    // outlive the bodies it hands out.
    auto body = std::make_shared<SpooledBody>(
        fd, name, [this](std::uint64_t held) { _held -= static_cast<std::int64_t>(held); });
    body->held = bytes;
    return body;
}

bool StorageService::holdMore(SpooledBody& body, std::uint64_t bytes) {
    if (!hold(bytes)) return false;
    body.held += bytes;
    return true;
}

void StorageService::upload(const Caller& caller, const std::string& bucket, const std::string& path,
                            const std::string& bytes, bool upsert) {
    // In flight like any other upload while it is stored.
    if (!hold(bytes.size())) throw ApiError(507, "insufficient_storage", "The bucket is full");
    // Gives the bytes back on every way out, exceptions included. After a success _knownTotal
    // already counts them, so for a moment they count twice, which errs towards refusing.
    struct Release {
        StorageService& s;
        std::int64_t n;
        ~Release() { s._held -= n; }
    } release{*this, static_cast<std::int64_t>(bytes.size())};
    upload(caller, bucket, path, bytes.size(), bytes.substr(0, 16), upsert,
           [&](bool replace) { write(bucket, path, bytes, replace); });
}

void StorageService::upload(const Caller& caller, const std::string& bucket, const std::string& path,
                            SpooledBody& body, bool upsert) {
    upload(caller, bucket, path, body.size, body.head(16), upsert, [&](bool replace) {
        // The data is synced before the file gets its object name, so that after a crash the name
        // does not stand for contents that never reached the disk.
        if (::fsync(body.fd) != 0) throw diskWriteFailed(errno);
        place(body.path, bucket, path, replace);
        // A rename has used up the temporary name, and the body is told so. After link() that name
        // still exists beside the object's and stays the body's to deal with.
        if (replace) body.kept();
    });
}

void StorageService::upload(const Caller& caller, const std::string& bucket, const std::string& path,
                            std::uint64_t size, const std::string& head, bool upsert,
                            const std::function<void(bool replace)>& store) {
    checkUploadTarget(bucket, path);
    const ApiError refused(403, "unauthorized", "new row violates row-level security policy");
    // The mail links these objects: no page or script is ever served from here.
    if (!isImage(head)) throw ApiError(415, "invalid_mime_type", "Only bmp, gif, jpeg, png and webp images are accepted");
    const ApiError exists(409, "Duplicate", "The resource already exists");
    // A signed-out uploader is stored as a NULL owner, and no later caller can match that to
    // replace the object.
    const std::optional<std::string> uploader = caller.signedIn ? std::optional(caller.userId) : std::nullopt;
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        const std::string now = _clock.nowIso();
        const auto bytes = static_cast<std::int64_t>(size);
        // Taken before the total is read and held until the transaction ends, so no other upload
        // to this bucket can change the sum between the check and the commit.
        t.exec_prepared("storage_bucket_lock", bucket);
        // Replacing an object of 30 bytes with one of 50 in a bucket of 100 gives 100 - 30 + 50 =
        // 120; the old size is not counted along with the new.
        const auto total = t.exec_prepared1("storage_bucket_total_with", bucket, path, bytes)[0].as<std::int64_t>();
        if (total > _bucketLimit) throw ApiError(507, "insufficient_storage", "The bucket is full");
        const auto owner = t.exec_prepared("storage_object_owner", bucket, path);
        if (owner.empty()) {
            // Two first uploads racing: the one that lost finds the name taken.
            if (t.exec_prepared("storage_object_claim", bucket, path, uploader, now, bytes).empty()) throw exists;
            // A new record never replaces a file that was there before records were kept.
            store(false);
        } else if (!uploader || owner[0]["owner"].is_null() || owner[0]["owner"].as<std::string>() != *uploader) {
            // Someone else's object: asking to replace it is forbidden (403), while a plain upload
            // only learns that the name is taken (409).
            throw upsert ? refused : exists;
        } else if (!upsert) {
            throw exists;
        } else {
            t.exec_prepared0("storage_object_touch", bucket, path, now, bytes);
            store(true);
        }
        // The file is stored before this, so a throw from store() rolls the row back and no record
        // is left for an upload that failed.
        t.commit();
        // Set only after the commit. The total is always that of "feedback", the one bucket
        // checkUploadTarget() lets through.
        _knownTotal = total;
    });
}

bool StorageService::uploadedBy(const Caller& caller, const std::string& bucket, const std::string& path) {
    // A bad name is answered with false here, where fileFor() would throw.
    if (!knownBucket(bucket) || !validObjectPath(path)) return false;
    const std::optional<std::string> uploader = caller.signedIn ? std::optional(caller.userId) : std::nullopt;
    bool found = false;
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        found = !t.exec_prepared("storage_object_uploaded_by", bucket, path, uploader).empty();
    });
    return found;
}

// Touches the file only: no row is written, no bytes are held and the bucket's limit is not
// checked.
void StorageService::put(const std::string& bucket, const std::string& path, const std::string& bytes) {
    write(bucket, path, bytes, true);
}

void StorageService::write(const std::string& bucket, const std::string& path, const std::string& bytes, bool replace) {
    namespace fs = std::filesystem;
    const fs::path file = fileFor(bucket, path);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw ApiError(500, "internal_error", "Storage unavailable");
    // The temporary file lies in the object's own directory because rename() and link() do not
    // work across filesystems. The random name with O_EXCL keeps simultaneous writers apart.
    const std::string tmp =
        (file.parent_path() / ("." + crypto::sha256Hex(crypto::randomBytes(8)).substr(0, 16) + ".part")).string();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw diskWriteFailed(errno);
    std::size_t done = 0;
    int error = 0;
    while (!error && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing counts as a full disk; going round again could loop
            // without end.
            error = n < 0 ? errno : ENOSPC;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed even after an error, and the first error is the one reported.
    if (::close(fd) != 0 && !error) error = errno;
    if (error) {
        ::unlink(tmp.c_str());
        throw diskWriteFailed(error);
    }
    try {
        place(tmp, bucket, path, replace);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    // link() leaves the temporary name as a second name of the object's file, so it is removed;
    // after a rename it is already gone.
    if (!replace) ::unlink(tmp.c_str());
}

void StorageService::place(const std::string& from, const std::string& bucket, const std::string& path, bool replace) {
    namespace fs = std::filesystem;
    const fs::path file = fileFor(bucket, path);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw ApiError(500, "internal_error", "Storage unavailable");
    // link() refuses an existing name, so a plain upload never replaces an object.
    const int rc = replace ? ::rename(from.c_str(), file.c_str()) : ::link(from.c_str(), file.c_str());
    if (rc != 0) {
        if (errno == EEXIST) throw ApiError(409, "Duplicate", "The resource already exists");
        throw ApiError(500, "internal_error", "Storage unavailable");
    }
}

std::optional<std::string> StorageService::read(const std::string& bucket, const std::string& path) const {
    const std::string file = fileFor(bucket, path);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Any failure to open gives nothing, not just a missing file; O_NOFOLLOW makes a symbolic link
    // in the last place one of them.
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) return std::nullopt;
    return out;
}

std::shared_ptr<const OpenFile> StorageService::open(const std::string& bucket, const std::string& path) const {
    const std::string file = fileFor(bucket, path);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A directory can be opened for reading too: with "a/b.png" stored, the name "a" gets this far
    // and is turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // The size stays right if the object is replaced meanwhile, since the descriptor keeps the old
    // file while the name moves to the new one.
    return std::make_shared<const OpenFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::string StorageService::contentTypeFor(const std::string& path) {
    const auto dot = path.rfind('.');
    // The last dot counts wherever it stands: "a.b/c" gives "b/c", which matches no type and falls
    // through to the generic one, as does a name without a dot.
    const std::string ext = asciiLower(dot == std::string::npos ? "" : path.substr(dot + 1));
    // Only types a browser will not run; user uploads are served from our own origin.
    if (ext == "wav") return "audio/wav";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "bmp") return "image/bmp";
    return "application/octet-stream";
}

} // namespace vesk::backend
