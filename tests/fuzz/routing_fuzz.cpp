// libFuzzer target for the AI routing document: any bytes give a configuration or none without
// a crash or an exception, a configuration survives encode and parse unchanged, and its chains
// hold only enabled providers of their role whose base URL may receive a key.
#include "app/models/ai/ai_routing_config.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string_view>

using vesk::AiProvider;
using vesk::AiRoutingConfig;

namespace {

void checkChain(const std::vector<AiProvider>& chain, bool formatting) {
    for (const AiProvider& p : chain) {
        if (!p.enabled() || !p.hasSafeBaseUrl() || (formatting ? !p.isFormatting() : !p.isTranscription()))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)AiProvider::isSafeBaseUrl(text);
    (void)AiRoutingConfig::compareVersions(text.substr(0, size / 2), text.substr(size / 2));

    const auto document = nlohmann::ordered_json::parse(text, nullptr, false);
    if (document.is_discarded()) return 0;
    const auto config = AiRoutingConfig::tryParse(document, "1.4.2");
    if (!config) return 0;
    const std::string encoded = config->encode();
    const auto again = AiRoutingConfig::tryParse(nlohmann::ordered_json::parse(encoded), "1.4.2");
    if (!again || !(*again == *config) || again->encode() != encoded) std::abort();
    checkChain(config->formattingChain(), true);
    checkChain(config->transcriptionChain(), false);
    return 0;
}
