// The transport reads an answer only up to the size the caller allows.
#include "ai_clients_fixture.h"

#include "app/remote/http_transport.h"

using namespace ai_test;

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
