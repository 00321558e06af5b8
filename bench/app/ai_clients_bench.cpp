// The AI clients' own cost for one dictation: the multipart upload of a 10 s M4A to a
// provider that answers at once, the answer parsed, then one formatting round trip. The
// reference does the same two exchanges with bare Qt requests of the same size, so the
// difference is what the clients add. Each run is one dictation; the median of 40 runs counts.
#include "app/repositories/ai/ai_repository.h"

#include "support/ai_provider/ai_provider_double.h"
#include "support/ai_provider/static_ai_config.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

using vesk::test::AiProviderDouble;

// Stores the result before it quits the loop, so await() finds it set once exec() returns. Both
// pointers lead to locals of await(), which stays on the stack until then.
QCoro::Task<void> settle(QCoro::Task<QString> inner, std::optional<QString>* result, QEventLoop* loop) {
    result->emplace(co_await std::move(inner));
    loop->quit();
}

QString await(QCoro::Task<QString> task) {
    QEventLoop loop;
    std::optional<QString> result;
    auto runner = settle(std::move(task), &result, &loop);
    // A QCoro task starts running at once. If it finished without suspending, quit() came before
    // exec() and had no effect, and exec() would then wait for ever.
    if (!result) loop.exec();
    return *result;
}

// 10 s of speech-like audio: AAC, 16 kHz, mono, as the recorder writes it.
QString makeRecording(const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("dictation.m4a"));
    QProcess ffmpeg;
    // At 32 kbit/s, 10 s come to about 320,000 bits, or 40,000 bytes, before the container's own
    // share.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("sine=frequency=220:duration=10,volume=0.5,tremolo=f=4:d=0.7"),
                  QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"),
                  QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("32k"),
                  QStringLiteral("-y"), path});
    // Also catches an ffmpeg that could not be started, since the wait then returns false. Neither
    // benchmark can run without the file, so the process ends.
    if (!ffmpeg.waitForFinished(60'000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        std::exit(1);
    }
    return path;
}

// The order of the members matters, as they are built from top to bottom: the recording is written
// into folder, and config asks provider for its base URLs.
struct Setup {
    QTemporaryDir folder;
    QString recording = makeRecording(folder);
    AiProviderDouble provider;
    vesk::test::StaticAiConfig config{
        vesk::test::routingDocument(
            {vesk::test::providerEntry("stt", "transcription", provider.baseUrl("stt"), "whisper-large-v3-turbo",
                                       "stt_key", {{"temperature", "0"}, {"response_format", "verbose_json"}}),
             vesk::test::providerEntry("fmt", "formatting", provider.baseUrl("fmt"), "gpt-oss-120b", "fmt_key",
                                       {{"reasoning_effort", "low"}, {"temperature", 0.1}})}),
        {{"stt_key", "bench-key"}, {"fmt_key", "bench-key"}}};

    Setup() {
        // A real answer's size: the text and a segment list.
        nlohmann::json segments = nlohmann::json::array();
        // Four segments of 2.5 s fill the stated duration: the last, i = 3, runs from 7.5 to 10.0.
        for (int i = 0; i < 4; ++i)
            segments.push_back(
                {{"id", i}, {"start", i * 2.5}, {"end", i * 2.5 + 2.5}, {"text", " so let us meet tomorrow"}});
        provider.setDefault(
            "stt", AiProviderDouble::Endpoint::Transcriptions,
            AiProviderDouble::Answer::json(200, {{"text", "so let us meet tomorrow at ten and go over the plan"},
                                                 {"language", "english"},
                                                 {"duration", 10.0},
                                                 {"segments", segments}}));
    }
};

// Built on the first call and then kept, so ffmpeg runs once and both benchmarks upload the same
// file to the same provider.
Setup& setup() {
    static Setup shared;
    return shared;
}

void BM_Dictation(benchmark::State& state) {
    Setup& s = setup();
    vesk::AiRepository ai(s.config);
    for (auto _ : state) {
        const QString text = await(ai.transcribeAndFormat(s.recording, {}, {}, std::nullopt, QStringLiteral("auto")));
        benchmark::DoNotOptimize(text);
        // Clearing the provider's records is no part of a dictation, so it stays off the clock.
        state.PauseTiming();
        s.provider.clearRecords();
        state.ResumeTiming();
    }
    state.counters["upload_KiB"] = double(QFile(s.recording).size()) / 1024;
}
// One iteration per repetition makes each dictation a sample of its own, which the median needs;
// 40 iterations in one repetition would give only their mean. Real time is used because CPU time
// would leave out the waiting for the provider.
BENCHMARK(BM_Dictation)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// The parameters are taken by value so that they live in the coroutine's frame across each
// co_await. The transcript is not parsed or passed on to the second request, which starts only
// when the first has finished, as formatting follows transcription.
QCoro::Task<QString> bareExchange(QNetworkAccessManager* network, QString recording, QByteArray chatBody,
                                  std::string base) {
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart model;
    model.setRawHeader("Content-Disposition", "form-data; name=\"model\"");
    model.setBody("whisper-large-v3-turbo");
    form->append(model);
    QHttpPart file;
    file.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"dictation.m4a\"");
    // The file must stay open until the upload is done. It belongs to the form, and the form is
    // handed to the reply below, so deleting the reply frees all three.
    auto* device = new QFile(recording, form);
    device->open(QIODevice::ReadOnly);
    file.setBodyDevice(device);
    form->append(file);
    QNetworkRequest upload(QUrl(QString::fromStdString(base + "stt/v1/audio/transcriptions")));
    QNetworkReply* first = network->post(upload, form);
    form->setParent(first);
    co_await first;
    // Deletion waits for the event loop, so the reply can still be read on the next line.
    first->deleteLater();
    const QByteArray answer = first->readAll();

    QNetworkRequest chat(QUrl(QString::fromStdString(base + "fmt/v1/chat/completions")));
    chat.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* second = network->post(chat, chatBody);
    co_await second;
    second->deleteLater();
    // Reads the second answer too, so that both bodies are fetched in full.
    co_return QString::fromUtf8(answer + second->readAll());
}

void BM_BareQtReference(benchmark::State& state) {
    Setup& s = setup();
    // Made anew for each repetition, so no connection is left over from the one before, and
    // opening one falls within the measured time.
    QNetworkAccessManager network;
    // A chat body of the same size as the client's: the prompt is most of it.
    const QByteArray chatBody =
        QByteArray(R"({"model":"gpt-oss-120b","messages":[{"role":"user","content":"<transcription>)")
        + QByteArray(4200, 'p') + R"(</transcription>"}]})";
    // The closing slash is needed: bareExchange() appends "stt/" and "fmt/" paths directly.
    const std::string base = "http://127.0.0.1:" + std::to_string(s.provider.port()) + "/";
    for (auto _ : state) {
        const QString text = await(bareExchange(&network, s.recording, chatBody, base));
        benchmark::DoNotOptimize(text);
        state.PauseTiming();
        s.provider.clearRecords();
        state.ResumeTiming();
    }
}
// Must keep the same settings as BM_Dictation, or the two medians could not be subtracted.
BENCHMARK(BM_BareQtReference)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

} // namespace
