// The transport reads an answer only up to the size the caller allows.
#include "ai_clients_fixture.h"

#include "app/remote/http_transport.h"

using namespace ai_test;

// Each row scripts one answer and sends one request with its own two bounds. The 200 answer is
// held to maxBody and the 500 answers to maxErrorBody, so the success row with 4096 and 10 yields
// 4096 bytes. A bound of 0 means no limit: the last row gets the whole 1048576 bytes back and is
// not marked truncated.
TEST_F(AiClientTest, AnAnswerIsReadUpToItsBound) {
    const std::string big(1024 * 1024, 'z');
    struct Row {
        const char* name;
        int status;
        std::string body;
        qint64 maxBody;
        qint64 maxErrorBody;
        std::size_t size;
        bool truncated;
    };
    const Row rows[] = {
        {"error body over its bound", 500, big, 0, 1000, 1000, true},
        {"success body over its bound", 200, big, 4096, 10, 4096, true},
        {"within the bounds", 404, std::string(100, 'z'), 4096, 1000, 100, false},
        {"no bound", 500, big, 0, 0, big.size(), false},
    };
    vesk::HttpTransport transport;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ai.script("x", Endpoint::ChatCompletions, {Answer::text(row.status, row.body)});
        vesk::HttpRequest request;
        request.method = "POST";
        request.url = QUrl(QString::fromStdString(ai.baseUrl("x") + "/chat/completions"));
        request.body = "{}";
        request.maxBodyBytes = row.maxBody;
        request.maxErrorBodyBytes = row.maxErrorBody;
        const vesk::HttpResponse response = start(transport.send(std::move(request))).get();
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(std::size_t(response.body.size()), row.size);
        EXPECT_EQ(response.truncated, row.truncated);
    }
}

// A boundary holding a character a bare header parameter may not hold ("/", "=", ":") still
// reaches a strict multipart parser, as does the random one of each send.
TEST_F(AiClientTest, EveryMultipartBoundaryReachesAStrictParser) {
    // The empty last entry names no boundary, which leaves the choice to the transport.
    const QByteArray boundaries[] = {"boundary_.oOo._ab/cd", "ab+cd==", "a:b", "plus+only", {}};
    vesk::HttpTransport transport;
    for (const QByteArray& boundary : boundaries) {
        SCOPED_TRACE(boundary.toStdString());
        // The recorded requests add up over the loop, so the check below compares with this count
        // and proves that each send made exactly one request.
        const std::size_t before = ai.requests().size();
        vesk::HttpRequest request;
        request.method = "POST";
        request.url = QUrl(QString::fromStdString(ai.baseUrl("x") + "/audio/transcriptions"));
        vesk::MultipartForm::File file;
        file.name = "file";
        file.fileName = QStringLiteral("a.m4a");
        // The content imitates a delimiter line, for example "--a:b-ish". A parser or encoder that
        // took this prefix for the real delimiter would cut the file short, and the comparison of
        // the content below would fail.
        file.data = "--" + boundary + "-ish\r\n";
        request.form = vesk::MultipartForm{{{"model", "whisper-1"}}, {file}, boundary};
        const vesk::HttpResponse response = start(transport.send(std::move(request))).get();
        EXPECT_EQ(response.status, 200) << response.body.toStdString();
        const auto requests = ai.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& received = requests.back();
        EXPECT_FALSE(received.multipartRefused) << received.header("content-type");
        EXPECT_EQ(received.field("model"), "whisper-1");
        ASSERT_EQ(received.files.size(), 1u);
        EXPECT_EQ(received.files.front().content, file.data.toStdString());
    }
}
