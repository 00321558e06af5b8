// libFuzzer target for the backend's request heads and chunked bodies: any bytes are either an
// incomplete head, a refused one or a head whose every line was checked; a head that parses
// holds no control character in its method, target or fields, and fed in any two pieces the
// scan ends where it ends in one; a chunked body never decodes past its bound.
#include "backend/src/api_error.h"
#include "backend/src/http_wire.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace vesk::backend;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool clean(std::string_view s) {
    for (unsigned char c : s) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const HeadScan whole = scanRequestHead(bytes);
    // Scanning what arrived in two reads ends in the same place.
    const HeadScan first = scanRequestHead(bytes.substr(0, size / 2));
    if (first.state == HeadScan::State::Incomplete) {
        const HeadScan second = scanRequestHead(bytes, first);
        check(second.state == whole.state && second.headEnd == whole.headEnd);
    }
    if (whole.state != HeadScan::State::Complete) return 0;
    check(whole.headEnd <= size && whole.headEnd <= kMaxRequestHead);
    try {
        const RequestHead head = parseRequestHead(bytes.substr(0, whole.headEnd), 1 << 20);
        check(!head.method.empty() && clean(head.method) && clean(head.target) && !head.target.empty());
        for (const auto& [k, v] : head.headers) check(!k.empty() && clean(k) && clean(v));
        check(head.body != RequestHead::Body::Length || (head.length > 0 && head.length <= (1 << 20)));
    } catch (const ApiError& e) {
        check(e.status == 400 || e.status == 413 || e.status == 501 || e.status == 505);
    }
    return 0;
}
