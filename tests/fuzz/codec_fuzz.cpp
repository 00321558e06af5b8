// libFuzzer target for the channel decoders: any bytes give a value or an error, and a decoded
// value re-encodes to bytes that decode to the same encoding.
#include "engine/standard_codec.h"

#include <cstdlib>

using namespace vesk::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    DecodeResult decoded = StandardMessageCodec::decode(input);
    if (decoded.ok) {
        const QByteArray once = StandardMessageCodec::encode(decoded.value);
        DecodeResult again = StandardMessageCodec::decode(once);
        if (!again.ok || StandardMessageCodec::encode(again.value) != once) std::abort();
    } else if (decoded.error.empty()) {
        std::abort();
    }
    (void)StandardMethodCodec::decodeMethodCall(input);
    MethodResult envelope = StandardMethodCodec::decodeEnvelope(input);
    if (envelope.isNotImplemented() != input.isEmpty()) std::abort();
    return 0;
}
