#pragma once

// VESK_SOFT_ASSERT(cond, action): where code relies on something it cannot prove, a broken
// promise is logged with its file and line and `action` runs (a return, a continue, a default
// value), so a release build recovers and the log says what went wrong instead of staying
// silent or crashing.
//
//     VESK_SOFT_ASSERT(!packet.data.isEmpty(), return {});
#define VESK_SOFT_ASSERT(cond, action)                                                                                 \
    do {                                                                                                               \
        if (!(cond)) [[unlikely]] {                                                                                    \
            ::vesk::engine::softAssertFailed(#cond, __FILE__, __LINE__);                                               \
            action;                                                                                                    \
        }                                                                                                              \
    } while (false)

namespace vesk::engine {

// One line "[SoftAssert] <condition> failed at <file>:<line>"; the file without its folders.
void softAssertFailed(const char* condition, const char* file, int line);

} // namespace vesk::engine
