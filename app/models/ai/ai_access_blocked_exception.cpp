/*
 * Builds what()'s text at construction from the moved-in _endpoint, which must stay declared
 * before _text.
 */
#include "app/models/ai/ai_access_blocked_exception.h"

#include <utility>

namespace vesk {

AiAccessBlockedException::AiAccessBlockedException(std::string endpoint)
    : _endpoint(std::move(endpoint)), _text("AiAccessBlockedException(endpoint: " + _endpoint + "): " + kMessage) {}

} // namespace vesk
