// The multipart upload as a strict peer reads it: the boundary parameter follows HTTP's
// grammar, so a boundary holding a tspecial arrives only quoted.
#include "backend/src/api_error.h"
#include "backend/src/http_types.h"

#include <gtest/gtest.h>

namespace vesk::backend {
namespace {

// A body with one file part. The line break before the closing delimiter belongs to the delimiter,
// not to the content, so the file must come back without it.
std::string formWith(const std::string& boundary, const std::string& content) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
           + "Content-Type: image/png\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

// Every body is built from its row's boundary, so the rows differ in how the Content-Type header
// spells it.
TEST(BackendMultipart, TheBoundaryParameterIsReadAsStrictlyAsTheGrammar) {
    struct Row {
        const char* name;
        std::string boundary; // as it stands in the body
        std::string contentType;
        bool accepted;
    };
    // The quoted and bare rows share their boundaries: ab+cd== is taken in quotes and refused
    // without them. For the escaped quote the header carries a\"b inside quotes and the body a"b,
    // so the backslash has to be removed before the two are compared. In the row with two
    // boundaries the first one fits the body, so a reader that simply took the first would be
    // caught.
    const Row rows[] = {
        {"a token", "vesk-boundary", "multipart/form-data; boundary=vesk-boundary", true},
        {"'+' is a token character", "a+b", "multipart/form-data; boundary=a+b", true},
        {"quoted '/'", "boundary_.oOo._ab/cd", "multipart/form-data; boundary=\"boundary_.oOo._ab/cd\"", true},
        {"quoted '+' and '='", "ab+cd==", "multipart/form-data; boundary=\"ab+cd==\"", true},
        {"quoted ':'", "a:b", "multipart/form-data;boundary=\"a:b\"", true},
        {"an escaped quote", "a\"b", "multipart/form-data; boundary=\"a\\\"b\"", true},
        {"a name in capitals, space around", "xy", "Multipart/Form-Data ; BOUNDARY=xy ", true},
        {"another parameter first", "xy", "multipart/form-data; charset=utf-8; boundary=xy", true},
        {"bare '/'", "boundary_.oOo._ab/cd", "multipart/form-data; boundary=boundary_.oOo._ab/cd", false},
        {"bare '='", "ab+cd==", "multipart/form-data; boundary=ab+cd==", false},
        {"bare ':'", "a:b", "multipart/form-data; boundary=a:b", false},
        {"an open quote", "ab", "multipart/form-data; boundary=\"ab", false},
        {"no boundary", "ab", "multipart/form-data", false},
        {"an empty boundary", "", "multipart/form-data; boundary=\"\"", false},
        {"the boundary twice", "ab", "multipart/form-data; boundary=ab; boundary=cd", false},
        {"a parameter without a value", "ab", "multipart/form-data; boundary", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Parsing waits inside a lambda so that a refused row can make the call within its try
        // block, where the exception is examined.
        const auto wire = [&] {
            return HttpRequest::fromWire("POST", "/storage/v1/object/b/a.png", {{"Content-Type", row.contentType}},
                                         formWith(row.boundary, "\x89PNG"), "127.0.0.1");
        };
        if (row.accepted) {
            const HttpRequest request = wire();
            // Fatal, because the next line dereferences the file.
            ASSERT_TRUE(request.uploadedFile);
            EXPECT_EQ(*request.uploadedFile, "\x89PNG");
        } else {
            // Written out rather than left to a throw macro because status and message are both
            // checked; an exception of another type leaves the loop and fails the test.
            try {
                (void)wire();
                ADD_FAILURE() << "accepted";
            } catch (const ApiError& e) {
                EXPECT_EQ(e.status, 400);
                EXPECT_EQ(e.message, "Malformed multipart body");
            }
        }
    }
}

} // namespace
} // namespace vesk::backend
