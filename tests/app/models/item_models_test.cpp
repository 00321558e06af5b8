/*
 * Checks the copying and the JSON of the transcription, dictionary and snippet models, and the
 * text form of ApiResponse. JSON is compared as dumped text, so the order of the keys counts as
 * well as their values. The models share one fixed moment, whose written form depends on whether
 * it was first turned into UTC.
 */
#include "app/models/api_response.h"
#include "app/models/dictionary_model.h"
#include "app/models/snippet_model.h"
#include "app/models/transcription_model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

// A local time. In the test's zone, one hour ahead of UTC in January, it is written as
// 10:15:30.750 without a Z, and after toUtc() as 09:15:30.750Z.
DateTime moment() { return *DateTime::local(2024, 1, 5, 10, 15, 30, 750); }

TEST(ItemModelsTest, TranscriptionStatusCopyAndJson) {
    TranscriptionModel item{std::nullopt,
                            7,
                            QStringLiteral("hello"),
                            QStringLiteral("u1"),
                            moment(),
                            std::nullopt,
                            QStringLiteral("failed")};
    EXPECT_TRUE(item.isFailed());
    // The status is matched exactly, including its case: "Failed" does not count.
    for (const char* status : {"completed", "Failed", ""})
        EXPECT_FALSE(item.copyWith({.status = QString::fromLatin1(status)}).isFailed()) << status;

    // Fields not named in the call keep their values, here the status and the timestamp.
    const auto stored = item.copyWith({.docId = QStringLiteral("id1"), .transcribedText = QStringLiteral("hi")});
    EXPECT_EQ(stored.docId, QStringLiteral("id1"));
    EXPECT_EQ(stored.transcribedText, QStringLiteral("hi"));
    EXPECT_EQ(stored.status, QStringLiteral("failed"));
    EXPECT_EQ(stored.timestamp, moment());
    // The id is set on this copy and still does not appear in the JSON, while the unset audio path
    // is written as null and not left out.
    EXPECT_EQ(stored.toJson().dump(), R"({"durationSeconds":7,"transcribedText":"hi","userId":"u1",)"
                                      R"("timestamp":"2024-01-05T10:15:30.750","audioPath":null,"status":"failed"})");
}

TEST(ItemModelsTest, DictionaryAndSnippetJsonLeaveOutTheId) {
    DictionaryModel entry{QStringLiteral("d1"), QStringLiteral("gonna"), QStringLiteral("going to"), true, false, false,
                          QStringLiteral("u1"), moment().toUtc()};
    const auto starred = entry.copyWith({.isStarred = true});
    EXPECT_TRUE(starred.isStarred);
    EXPECT_EQ(starred.docId, QStringLiteral("d1"));
    EXPECT_EQ(starred.toJson().dump(),
              R"({"word":"gonna","replacement":"going to","isReplacement":true,"isStarred":true,)"
              R"("isShared":false,"userId":"u1","createdAt":"2024-01-05T09:15:30.750Z"})");

    SnippetModel snippet{std::nullopt, QStringLiteral("my sig"), QStringLiteral("Best, Ann"), QStringLiteral("u1"),
                         moment()};
    // Unlike the other two models' copyWith, this one takes the new id directly and not a set of
    // named fields.
    EXPECT_EQ(snippet.copyWith(QStringLiteral("s1")).id, QStringLiteral("s1"));
    EXPECT_EQ(snippet.toJson().dump(),
              R"({"trigger":"my sig","expansion":"Best, Ann","userId":"u1","createdAt":"2024-01-05T10:15:30.750"})");
}

TEST(ItemModelsTest, ApiResponseText) {
    EXPECT_EQ(ApiResponse<int>::initial().toString().toStdString(),
              "Status : Status.initial \n Message : null \n Data : null");
    // An error can carry data next to its message; parts that are not set print as "null".
    EXPECT_EQ(ApiResponse<int>::error(QStringLiteral("boom"), 3).toString().toStdString(),
              "Status : Status.error \n Message : boom \n Data : 3");
    EXPECT_EQ(ApiResponse<bool>::completed(true).status, Status::completed);
}

} // namespace
} // namespace vesk
