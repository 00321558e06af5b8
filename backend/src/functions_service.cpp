/*
 * Builds the AI configuration answer once at construction and produces spoken greetings on demand.
 * greeting folds the name to a key, checks it and looks in storage under a hash of that key; on a
 * miss it has speak run espeak-ng as a child process and stores the result. The key decides which
 * recording is used, while the words spoken come from the name as given. speak leaves storage
 * alone and reports a failed run as nullopt, which greeting turns into a 503.
 */
#include "functions_service.h"

#include "api_error.h"
#include "config.h"
#include "crypto.h"
#include "log.h"
#include "storage_service.h"

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vesk::backend {
namespace {

// Lower-cases through the C.UTF-8 locale so non-ASCII names get the same key the app computes.
class Utf8Locale {
public:
    Utf8Locale() : _loc(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {}
    ~Utf8Locale() {
        if (_loc) freelocale(_loc);
    }
    [[nodiscard]] locale_t get() const { return _loc; }

private:
    locale_t _loc;
};

} // namespace

FunctionsService::FunctionsService(const Config& config, StorageService& storage) : _config(config), _storage(storage) {
    if (!config.aiRoutingFile.empty()) {
        std::ifstream in(config.aiRoutingFile);
        std::ostringstream s;
        s << in.rdbuf();
        _aiConfig = nlohmann::ordered_json::parse(s.str(), nullptr, false);
    }
    // A missing file, broken JSON and a document that is not an object all end here as {}, leaving
    // the keys alone in the answer.
    if (!_aiConfig.is_object()) _aiConfig = nlohmann::ordered_json::object();
    // The document and the keys are fixed for the process: the answer is built once.
    nlohmann::ordered_json keys = nlohmann::ordered_json::object();
    for (const auto& [k, v] : config.aiKeys) keys[k] = v;
    // Replaces any "keys" entry the file itself holds.
    _aiConfig["keys"] = std::move(keys);
}

// A blank is only noted when seen and written before the next character, so leading and trailing
// ones vanish: "  Anna   MARIA " gives "anna maria".
std::string FunctionsService::normaliseName(const std::string& name) {
    static const Utf8Locale utf8;
    // uselocale changes the calling thread only, and the previous locale is put back at the end
    // because the thread goes on to other work. Where C.UTF-8 is missing, previous is null and the
    // thread's own locale applies.
    const locale_t previous = utf8.get() ? uselocale(utf8.get()) : nullptr;
    std::string out;
    std::mbstate_t in{}, outState{};
    bool pendingSpace = false;
    const char* p = name.data();
    const char* end = p + name.size();
    while (p < end) {
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &in);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
            // Not UTF-8: keep the byte as it is.
            in = {};
            pendingSpace = pendingSpace && !out.empty();
            if (pendingSpace) out += ' ';
            pendingSpace = false;
            // Stepping a single byte, with the decoder state reset, lets valid characters after a
            // bad byte decode as usual.
            out += *p++;
            continue;
        }
        p += n;
        if (std::iswspace(static_cast<wint_t>(wc))) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        char buf[MB_LEN_MAX];
        const std::size_t m =
            std::wcrtomb(buf, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wc))), &outState);
        if (m == static_cast<std::size_t>(-1)) continue;
        out.append(buf, m);
    }
    if (previous) uselocale(previous);
    return out;
}

std::string FunctionsService::greetingPath(const std::string& name) {
    return "v1/" + crypto::sha256Hex(normaliseName(name)) + ".wav";
}

std::string FunctionsService::greeting(const std::string& name) {
    const std::string key = normaliseName(name);
    if (key.empty()) throw ApiError(400, "invalid_name", "A name is required");
    // The limit counts UTF-8 bytes, not characters: 60 two-byte letters fill it.
    if (key.size() > 120) throw ApiError(400, "invalid_name", "The name is too long");
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7f) throw ApiError(400, "invalid_name", "The name has characters that cannot be spoken");
    }
    const std::string path = greetingPath(name);
    // An empty stored file counts as a miss and is made again.
    if (auto cached = _storage.read("voice-greetings", path); cached && !cached->empty()) return *cached;

    // The spoken name keeps the person's own capitals; only blanks are tidied.
    std::string spoken;
    // "Anna" and "ANNA" share one key, so the spelling asked for first is the recording both get.
    std::istringstream words(name);
    for (std::string w; words >> w;) spoken += (spoken.empty() ? "" : " ") + w;
    auto audio = speak("Hi " + spoken + "! Welcome to VeskVoice.");
    // Nothing is stored on failure, so the next request tries again.
    if (!audio) throw ApiError(503, "tts_unavailable", "The greeting could not be produced");
    _storage.put("voice-greetings", path, *audio);
    return *audio;
}

std::optional<std::string> FunctionsService::speak(const std::string& text) const {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(_config.dataDir) / "tmp";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The random name keeps greetings made at the same moment out of each other's file.
    const std::string out =
        (dir / ("greeting-" + crypto::sha256Hex(crypto::randomBytes(8)).substr(0, 16) + ".wav")).string();

    int input[2];
    // With O_CLOEXEC the child keeps only the copy placed on its standard input. Were it to
    // inherit the write end as well, it would never see the end of the text.
    if (::pipe2(input, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The text goes through standard input and never through the argument list.
    std::vector<std::string> args = {_config.espeakPath, "-v", _config.espeakVoice, "-s", "165", "-w", out, "--stdin"};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // argv points into the strings of args, so args must stay unchanged until the spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, _config.espeakPath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (rc != 0) {
        ::close(input[1]);
        logLine("functions", "espeak-ng could not be started");
        return std::nullopt;
    }
    (void)!::write(input[1], text.data(), text.size());
    ::close(input[1]);

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // WNOHANG gives 0 while the child runs; once it has ended, the same call reaps it.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            logLine("functions", "espeak-ng took too long");
            fs::remove(out, ec);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::optional<std::string> audio;
    // Exit code 0 is not enough: a file of 44 bytes or fewer counts as a failure too.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::ifstream in(out, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        if (s.str().size() > 44) audio = s.str();
    }
    // The error_code form does not throw when the file was never made.
    fs::remove(out, ec);
    if (!audio) logLine("functions", "espeak-ng failed");
    return audio;
}

} // namespace vesk::backend
