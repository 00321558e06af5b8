#include "platform/media/ffmpeg_formats.h"

#include <dlfcn.h>

#include <optional>

namespace vesk::platform::media::ffmpeg {

namespace {

// The library the headers were written for, by its versioned name.
#define VESK_STRINGIFY_(x) #x
#define VESK_STRINGIFY(x) VESK_STRINGIFY_(x)
constexpr const char* kLibrary = "libavformat.so." VESK_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

struct Loaded {
    std::optional<Formats> entries;
    QString why;
};

template <class Function>
bool resolve(void* library, const char* name, Function& into) {
    into = reinterpret_cast<Function>(dlsym(library, name));
    return into != nullptr;
}

QString versionText(unsigned version) {
    return QStringLiteral("%1.%2.%3").arg(AV_VERSION_MAJOR(version)).arg(AV_VERSION_MINOR(version)).arg(AV_VERSION_MICRO(version));
}

} // namespace

QString versionProblem(unsigned found) {
    // The same major release keeps the structures' layout; an older minor may lack what the
    // headers promise.
    if (AV_VERSION_MAJOR(found) == LIBAVFORMAT_VERSION_MAJOR && found >= LIBAVFORMAT_VERSION_INT) return {};
    return QStringLiteral("libavformat %1 is not the release %2 this program was built for")
        .arg(versionText(found), versionText(LIBAVFORMAT_VERSION_INT));
}

namespace {

Loaded load() {
    // Never closed: the decoders it hands out live as long as the program may read a file.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) return {std::nullopt, QString::fromLocal8Bit(dlerror())};
    Formats f{};
    const bool all = resolve(library, "avformat_version", f.version)
                     && resolve(library, "avformat_open_input", f.openInput)
                     && resolve(library, "avformat_find_stream_info", f.findStreamInfo)
                     && resolve(library, "avformat_close_input", f.closeInput)
                     && resolve(library, "av_find_input_format", f.findInputFormat)
                     && resolve(library, "av_find_best_stream", f.findBestStream)
                     && resolve(library, "av_read_frame", f.readFrame) && resolve(library, "av_seek_frame", f.seekFrame);
    if (!all) return {std::nullopt, QString::fromLocal8Bit(dlerror())};
    if (const QString why = versionProblem(f.version()); !why.isEmpty()) return {std::nullopt, why};
    return {f, {}};
}

} // namespace

const Formats* formats(QString* why) {
    static const Loaded loaded = load();
    if (!loaded.entries && why) *why = QStringLiteral("cannot load %1: %2").arg(QLatin1String(kLibrary), loaded.why);
    return loaded.entries ? &*loaded.entries : nullptr;
}

} // namespace vesk::platform::media::ffmpeg
