#include "storage_service.h"

#include "access.h"
#include "api_error.h"
#include "clock.h"
#include "crypto.h"
#include "database.h"
#include "http_types.h"

#include <pqxx/pqxx>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace vesk::backend {

StorageService::StorageService(std::string dataDir, Database& db, const Clock& clock, std::int64_t bucketLimit)
    : _root(std::move(dataDir) + "/storage"), _db(db), _clock(clock), _bucketLimit(bucketLimit) {
    db.define("storage_object_owner",
              "SELECT owner::text AS owner FROM storage.objects WHERE bucket = $1 AND name = $2 FOR UPDATE");
    db.define("storage_object_claim", R"SQL(
    INSERT INTO storage.objects (bucket, name, owner, created_at, updated_at, size)
    VALUES ($1, $2, $3::uuid, $4::timestamptz, $4::timestamptz, $5) ON CONFLICT DO NOTHING RETURNING owner)SQL");
    db.define("storage_object_touch",
              "UPDATE storage.objects SET updated_at = $3::timestamptz, size = $4 WHERE bucket = $1 AND name = $2");
    // What the bucket would hold with the object at the new size.
    db.define("storage_bucket_total_with", R"SQL(
    SELECT coalesce(sum(size), 0) - coalesce(sum(size) FILTER (WHERE name = $2), 0) + $3::bigint
    FROM storage.objects WHERE bucket = $1)SQL");
    db.define("storage_object_uploaded_by",
              "SELECT 1 FROM storage.objects WHERE bucket = $1 AND name = $2 AND owner IS NOT DISTINCT FROM $3::uuid");
}

bool StorageService::isImage(const std::string& bytes) {
    const auto starts = [&](std::string_view prefix, std::size_t at = 0) {
        return bytes.size() >= at + prefix.size() && std::string_view(bytes).substr(at, prefix.size()) == prefix;
    };
    using namespace std::string_view_literals;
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
        if (part.empty() || part == "." || part == ".." || part[0] == '.') return false;
        if (!std::all_of(part.begin(), part.end(),
                         [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; })) {
            return false;
        }
        ++parts;
    }
    return parts > 0 && parts <= 8 && path.back() != '/';
}

std::string StorageService::fileFor(const std::string& bucket, const std::string& path) const {
    if (!knownBucket(bucket)) throw ApiError(404, "bucket_not_found", "Bucket not found");
    if (!validObjectPath(path)) throw ApiError(400, "invalid_key", "Invalid object name");
    return _root + "/" + bucket + "/" + path;
}

void StorageService::upload(const Caller& caller, const std::string& bucket, const std::string& path,
                            const std::string& bytes, bool upsert) {
    (void)fileFor(bucket, path);
    const ApiError refused(403, "unauthorized", "new row violates row-level security policy");
    if (bucket != "feedback") throw refused;
    // The mail links these objects: no page or script is ever served from here.
    if (!isImage(bytes)) throw ApiError(415, "invalid_mime_type", "Only bmp, gif, jpeg, png and webp images are accepted");
    const ApiError exists(409, "Duplicate", "The resource already exists");
    const std::optional<std::string> uploader = caller.signedIn ? std::optional(caller.userId) : std::nullopt;
    _db.run([&](pqxx::connection& c) {
        pqxx::work t(c);
        const std::string now = _clock.nowIso();
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (t.exec_prepared1("storage_bucket_total_with", bucket, path, size)[0].as<std::int64_t>() > _bucketLimit)
            throw ApiError(507, "insufficient_storage", "The bucket is full");
        const auto owner = t.exec_prepared("storage_object_owner", bucket, path);
        if (owner.empty()) {
            // Two first uploads racing: the one that lost finds the name taken.
            if (t.exec_prepared("storage_object_claim", bucket, path, uploader, now, size).empty()) throw exists;
            // A new record never replaces a file that was there before records were kept.
            write(bucket, path, bytes, false);
        } else if (!uploader || owner[0]["owner"].is_null() || owner[0]["owner"].as<std::string>() != *uploader) {
            throw upsert ? refused : exists;
        } else if (!upsert) {
            throw exists;
        } else {
            t.exec_prepared0("storage_object_touch", bucket, path, now, size);
            write(bucket, path, bytes, true);
        }
        t.commit();
    });
}

bool StorageService::uploadedBy(const Caller& caller, const std::string& bucket, const std::string& path) {
    if (!knownBucket(bucket) || !validObjectPath(path)) return false;
    const std::optional<std::string> uploader = caller.signedIn ? std::optional(caller.userId) : std::nullopt;
    bool found = false;
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        found = !t.exec_prepared("storage_object_uploaded_by", bucket, path, uploader).empty();
    });
    return found;
}

void StorageService::put(const std::string& bucket, const std::string& path, const std::string& bytes) {
    write(bucket, path, bytes, true);
}

void StorageService::write(const std::string& bucket, const std::string& path, const std::string& bytes, bool replace) {
    namespace fs = std::filesystem;
    const fs::path file = fileFor(bucket, path);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw ApiError(500, "internal_error", "Storage unavailable");
    const std::string tmp =
        (file.parent_path() / ("." + crypto::sha256Hex(crypto::randomBytes(8)).substr(0, 16) + ".part")).string();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw ApiError(500, "internal_error", "Storage unavailable");
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        throw ApiError(500, "internal_error", "Storage unavailable");
    }
    // link() refuses an existing name, so a plain upload never replaces an object.
    const int rc = replace ? ::rename(tmp.c_str(), file.c_str()) : ::link(tmp.c_str(), file.c_str());
    const int err = errno;
    if (!replace || rc != 0) ::unlink(tmp.c_str());
    if (rc != 0) {
        if (err == EEXIST) throw ApiError(409, "Duplicate", "The resource already exists");
        throw ApiError(500, "internal_error", "Storage unavailable");
    }
}

std::optional<std::string> StorageService::read(const std::string& bucket, const std::string& path) const {
    const std::string file = fileFor(bucket, path);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<const OpenFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::string StorageService::contentTypeFor(const std::string& path) {
    const auto dot = path.rfind('.');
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
